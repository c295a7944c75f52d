/*
 * Builds the service's addresses and the plugin and token paths. Every address goes through
 * onServiceHost, which hands one host constant and the ORELO_SERVICE_URL override to BaseUrls, so
 * a changed host reaches all of them together.
 */
#include "Constants.h"

#include "platform/Paths.h"

#include <QUrl>

namespace {

const char* const serviceHost = "https://orelo.tessary.com";

QString onServiceHost(const char* pathAndQuery)
{
    return BaseUrls::withOverride(QString::fromLatin1(serviceHost) + QString::fromLatin1(pathAndQuery),
                                  "ORELO_SERVICE_URL");
}

} // namespace

namespace Constants {

namespace API {

QString baseURL()
{
    return onServiceHost("/api/v1");
}

QString authURL()
{
    return onServiceHost("/plugin-auth?callback=orelo-manager://callback");
}

QString authURL(const QString& state)
{
    // Encoding keeps a "&" in the state from starting a new parameter; it is sent as %26.
    return authURL() + QStringLiteral("&state=") + QString::fromLatin1(QUrl::toPercentEncoding(state));
}

QString serviceOrigin()
{
    const QUrl url(onServiceHost(""));
    const QString scheme = url.scheme().toLower();
    // Without a written port, https gives 443, http 80 and another scheme -1, so an origin
    // compares equal with or without its default port.
    const int port = url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
    return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') + QString::number(port);
}

QString billingURL()
{
    return onServiceHost("/billing");
}

} // namespace API

namespace Paths {

QString pluginDirectory()
{
#ifdef Q_OS_MACOS
    return QStringLiteral("/Library/Application Support/Blackmagic Design/DaVinci Resolve/"
                          "Workflow Integration Plugins/com.tessary.orelo");
#else
    return QStringLiteral("/opt/resolve/Workflow Integration Plugins/com.tessary.orelo");
#endif
}

QString tokenFile()
{
    // The leading :: is needed because Constants::Paths hides the global Paths here.
    return ::Paths::home() + QStringLiteral("/.orelo/token.json");
}

} // namespace Paths

} // namespace Constants
