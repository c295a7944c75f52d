#include "SignInLimiter.h"

#include "Database.h"

namespace {

QString emailKey(const QString& email)
{
    return QStringLiteral("email:") + email;
}

} // namespace

SignInLimiter::SignInLimiter(int perEmail, int perAddress, std::chrono::minutes window)
    : m_perEmail(perEmail)
    , m_perAddress(perAddress)
    , m_windowMs(std::chrono::duration_cast<std::chrono::milliseconds>(window).count())
{
}

SignInLimiter::Attempt SignInLimiter::attempt(const QString& email, const QString& clientAddress, qint64 nowMs)
{
    // Failures that left the window are dropped now and then, whichever process does it.
    if (nowMs - m_prunedAtMs > 60000) {
        m_database->pruneSignInFailures(nowMs - m_windowMs);
        m_prunedAtMs = nowMs;
    }
    const Database::Counted counted = m_database->countSignInFailure(
        {{emailKey(email), m_perEmail}, {QStringLiteral("client:") + clientAddress, m_perAddress}}, nowMs, m_windowMs);
    Attempt out;
    out.counted = counted.rows;
    if (counted.blockedForMs > 0)
        out.refusedMinutes = int(std::max<std::int64_t>(1, (counted.blockedForMs + 59999) / 60000));
    return out;
}

void SignInLimiter::succeeded(const QString& email, const Attempt& attempt)
{
    m_database->forgetSignInFailures(attempt.counted);
    m_database->clearSignInFailures(emailKey(email));
}
