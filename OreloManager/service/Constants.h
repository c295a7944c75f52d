#pragma once

#include <QString>

// Fixed values that tie the application to the maker's web service and to Resolve's plugin folder.
// The service addresses are compiled in; ORELO_SERVICE_URL may replace their scheme and host (tests
// point it at a loopback server).
namespace Constants {

namespace API {
[[nodiscard]] QString baseURL();    // <host>/api/v1, no trailing slash
[[nodiscard]] QString authURL();    // <host>/plugin-auth?callback=orelo-manager://callback
// authURL() with "&state=<state>": the one-time value the page hands back with the token.
[[nodiscard]] QString authURL(const QString& state);
// The service the addresses above lead to, as "scheme://host:port" (the port always written):
// what a stored sign-in is tied to.
[[nodiscard]] QString serviceOrigin();
[[nodiscard]] QString billingURL(); // <host>/billing
} // namespace API

namespace Paths {
// Resolve's folder for this plugin (macOS: under /Library/Application Support; Linux: under /opt/resolve).
[[nodiscard]] QString pluginDirectory();
// ~/.orelo/token.json of the current home folder, asked at each call.
[[nodiscard]] QString tokenFile();
} // namespace Paths

namespace App {
inline const QString version = QStringLiteral("1.0.0");
inline const QString pluginVersion = QStringLiteral("0.1.0-beta");
inline const QString bundleIdentifier = QStringLiteral("com.tessary.orelo-manager");
inline const QString minResolveVersion = QStringLiteral("18");
} // namespace App

} // namespace Constants
