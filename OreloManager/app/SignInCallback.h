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

// Hands the token of a valid callback to the account, which takes it only while a browser
// sign-in it started is waiting. Anything else is ignored without a trace.
void handleCallback(const QString& url, AuthManager& authManager);

} // namespace SignInCallback
