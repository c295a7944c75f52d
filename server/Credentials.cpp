/*
 * Makes and checks the stored forms of passwords and access tokens. A password goes through a slow
 * salted derivation, and its record carries the scheme, iteration count and salt needed to repeat
 * that at sign-in. A token is random already, so a single unsalted hash serves, and the same token
 * gives the same lookup key each time. The functions share no changing state.
 */
#include "Credentials.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

namespace {

QByteArray randomBytes(int count)
{
    // The buffer starts uninitialized and is filled in whole 32-bit words, so count must be a
    // multiple of 4: 16 bytes are 4 words. Any remainder would stay unset.
    QByteArray out(count, Qt::Uninitialized);
    // The system generator draws from the operating system's entropy source.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(out.data()), count / 4);
    return out;
}

QByteArray derive(const QString& password, const QByteArray& salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, iterations, 32);
}

const QString scheme = QStringLiteral("pbkdf2-sha256");

QString stored(int iterations, const QByteArray& salt, const QByteArray& key)
{
    // The base64 alphabet has no '$', so splitting on it gives back exactly these four parts.
    return scheme + QLatin1Char('$') + QString::number(iterations) + QLatin1Char('$')
        + QString::fromLatin1(salt.toBase64()) + QLatin1Char('$') + QString::fromLatin1(key.toBase64());
}

} // namespace

namespace Credentials {

QString hashPassword(const QString& password, int iterations)
{
    const QByteArray salt = randomBytes(16);
    return stored(iterations, salt, derive(password, salt, iterations));
}

QString unmatchableHash(int iterations)
{
    // A random key: no password is known to derive it, and checking one costs the full derivation.
    return stored(iterations, randomBytes(16), randomBytes(32));
}

bool verifyPassword(const QString& password, const QString& stored)
{
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts.at(0) != scheme)
        return false;
    bool ok = false;
    const int iterations = parts.at(1).toInt(&ok);
    // The count comes from the record, not from current settings, so older hashes still verify
    // after the setting changes.
    if (!ok || iterations < 1)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts.at(2).toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts.at(3).toLatin1());
    // Base64 decoding skips invalid characters by default instead of failing, so a damaged key
    // shows up here as a wrong length. 32 is the length derive produces.
    if (salt.isEmpty() || expected.size() != 32)
        return false;
    return constantTimeEquals(derive(password, salt, iterations), expected);
}

QString newToken()
{
    // 32 bytes make 43 characters without padding, and the 6 of the prefix bring the token to 49.
    return QStringLiteral("orelo_")
        + QString::fromLatin1(randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool possibleToken(const QString& token)
{
    // A token is 49 characters; the bound leaves room for a longer kind without letting a
    // client have megabytes hashed.
    constexpr qsizetype longest = 200;
    return !token.isEmpty() && token.size() <= longest;
}

QString tokenHash(const QString& token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    // Unequal lengths set the difference from the start, and OR can only add bits, so no later
    // matching byte clears it.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return diff == 0;
}

} // namespace Credentials
