#pragma once

#include <QByteArray>
#include <QString>

// Passwords and tokens as the service keeps them: nothing secret is ever stored in clear.
namespace Credentials {

// "pbkdf2-sha256$<iterations>$<salt, base64>$<key, base64>" for `password` with a fresh
// random 16-byte salt.
[[nodiscard]] QString hashPassword(const QString& password, int iterations);
// A stored hash in that form that no password matches, checked as slowly as a real one; made
// without the derivation's cost.
[[nodiscard]] QString unmatchableHash(int iterations);
// Whether `password` matches a stored hash made by hashPassword (any iteration count).
[[nodiscard]] bool verifyPassword(const QString& password, const QString& stored);

// A new access token: "orelo_" followed by 256 random bits in unpadded base64url.
[[nodiscard]] QString newToken();
// Whether `token` (an access token or a browser session's) has a form this service could have
// given out: not empty, and not longer than any it makes. Anything else is refused before it is
// hashed or looked up.
[[nodiscard]] bool possibleToken(const QString& token);
// The form a token is stored and looked up in: SHA-256, lower-case hex.
[[nodiscard]] QString tokenHash(const QString& token);

// Compares without an early exit, so the time taken says nothing about where two values differ.
[[nodiscard]] bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

} // namespace Credentials
