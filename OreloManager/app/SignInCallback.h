#pragma once

#include <QString>

#include <optional>

class AuthManager;

// The browser's way back into the application: "orelo-manager://callback?token=…".
namespace SignInCallback {

// The token a callback address carries, read from the address exactly as it was written: the
// scheme must be "orelo-manager" and the host "callback" as text (no case folding), the query
// must parse, and the first item named "token" must have a value ("token=" gives an empty
// one; a bare "token" gives none). The path and the fragment are not looked at.
[[nodiscard]] std::optional<QString> tokenFrom(const QString& url);
// The one-time value ("state") a callback carries, read by the same rules as the token.
[[nodiscard]] std::optional<QString> stateFrom(const QString& url);

// Hands the token of a valid callback, with its one-time value, to the account, which takes it
// only for the browser sign-in it started and is waiting for. Anything else is ignored.
void handleCallback(const QString& url, AuthManager& authManager);

} // namespace SignInCallback
