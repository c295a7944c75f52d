/*
 * Turns each sign-in or account creation into rows counted in the database under text keys, and
 * gives the caller an Attempt that holds those rows. The caller stops when refusedMinutes is above
 * 0; otherwise the same Attempt goes to succeeded(), accountCreated() or accountNotCreated() once
 * the outcome is known. A wrong password needs no further call, since it was counted beforehand.
 * Besides its limits the object holds just two atomic pruning times, which threads share.
 */
#include "SignInLimiter.h"

#include "Database.h"

#include <QDateTime>

#include <algorithm>

namespace {

int minutesOf(std::int64_t ms)
{
    // Rounds up, so 60001 ms gives 2 minutes; the floor of 1 keeps a refusal from reading as 0,
    // which means not refused.
    return int(std::max<std::int64_t>(1, (ms + 59999) / 60000));
}

QString addressKey(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    // An IPv4 client on an IPv6 socket shows up as a mapped address and gets its plain IPv4 key
    // here; further down, all such clients would share one /64.
    if (isV4)
        return QHostAddress(v4).toString();
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return address.toString();
    Q_IPV6ADDR bytes = address.toIPv6Address();
    for (int i = 8; i < 16; ++i)
        bytes[i] = 0;
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

// An account's failures from one client: someone failing elsewhere does not hold back its owner.
QString accountKey(const QString& email, const QHostAddress& client)
{
    // Stored as the known sign-in key too, so a changed format would no longer match rows
    // remembered earlier.
    return QStringLiteral("email:") + email + QStringLiteral(" from ") + addressKey(client);
}

// Where an account signed in from is remembered this long.
constexpr qint64 knownForMs = 90LL * 24 * 3600 * 1000;

} // namespace

SignInLimiter::SignInLimiter(int perEmail, int perAddress, int perAccount, std::chrono::minutes window,
                             int accountsPerAddress, std::chrono::minutes accountWindow)
    : m_perEmail(perEmail)
    , m_perAddress(perAddress)
    , m_perAccount(perAccount)
    , m_windowMs(std::chrono::duration_cast<std::chrono::milliseconds>(window).count())
    , m_accountsPerAddress(accountsPerAddress)
    , m_accountWindowMs(std::chrono::duration_cast<std::chrono::milliseconds>(accountWindow).count())
{
}

SignInLimiter::Attempt SignInLimiter::attempt(Database& db, const QString& email, const QHostAddress& clientAddress,
                                              qint64 nowMs)
{
    // Failures that left the window are dropped now and then, whichever process does it.
    // (One of the threads that see it due does it.)
    qint64 pruned = m_prunedAtMs.load();
    // The stored time starts at 0, so the first attempt prunes at once.
    if (nowMs - pruned > 60000 && m_prunedAtMs.compare_exchange_strong(pruned, nowMs)) {
        db.pruneSignInFailures(nowMs - m_windowMs);
        db.pruneKnownSignIns(nowMs - knownForMs);
    }
    const QString account = accountKey(email, clientAddress);
    // Counted everywhere, but a place the owner signed in from is not held back by it.
    const bool known = db.isKnownSignIn(account, nowMs - knownForMs);
    const Database::Counted counted = db.countSignInFailure({{account, m_perEmail},
                                                             {QStringLiteral("client:") + addressKey(clientAddress), m_perAddress},
                                                             {QStringLiteral("everywhere:") + email, known ? 0 : m_perAccount}},
                                                            nowMs, m_windowMs);
    Attempt out;
    out.counted = counted.rows;
    out.accountKey = account;
    out.knownKey = account;
    if (counted.blockedForMs > 0)
        out.refusedMinutes = minutesOf(counted.blockedForMs);
    return out;
}

void SignInLimiter::succeeded(Database& db, const Attempt& attempt)
{
    // Takes back the rows this attempt counted, then clears older failures of this account from
    // this client; older ones under the client and everywhere keys stay.
    db.forgetSignInFailures(attempt.counted);
    if (!attempt.accountKey.isEmpty())
        db.clearSignInFailures(attempt.accountKey);
    if (!attempt.knownKey.isEmpty())
        db.rememberSignIn(attempt.knownKey, QDateTime::currentMSecsSinceEpoch());
}

SignInLimiter::Attempt SignInLimiter::accountCreation(Database& db, const QString& email,
                                                      const QHostAddress& clientAddress, qint64 nowMs)
{
    qint64 pruned = m_accountsPrunedAtMs.load();
    if (nowMs - pruned > 60000 && m_accountsPrunedAtMs.compare_exchange_strong(pruned, nowMs))
        db.pruneAccountCreations(nowMs - m_accountWindowMs);
    const Database::Counted counted = db.countAccountCreation(
        {QStringLiteral("account:") + addressKey(clientAddress), m_accountsPerAddress}, nowMs, m_accountWindowMs);
    Attempt out;
    out.counted = counted.rows;
    // The same key attempt() looks up, so the new owner's first sign-in from here comes from a
    // known place.
    out.knownKey = accountKey(email, clientAddress);
    if (counted.blockedForMs > 0)
        out.refusedMinutes = minutesOf(counted.blockedForMs);
    return out;
}

void SignInLimiter::accountCreated(Database& db, const Attempt& attempt)
{
    if (!attempt.knownKey.isEmpty())
        db.rememberSignIn(attempt.knownKey, QDateTime::currentMSecsSinceEpoch());
}

void SignInLimiter::accountNotCreated(Database& db, const Attempt& attempt)
{
    // Gives the creation back to the client's allowance; accountCreated() leaves it counted.
    db.forgetAccountCreations(attempt.counted);
}
