#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <chrono>

// Counts failed sign-ins per key (an e-mail address, a client address) within a sliding
// window; a key at the limit is refused until its oldest failure leaves the window.
class SignInLimiter {
public:
    SignInLimiter(int limit, std::chrono::minutes window);

    [[nodiscard]] bool isBlocked(const QString& key, qint64 nowMs);
    // Minutes until the key may try again (at least 1).
    [[nodiscard]] int minutesUntilFree(const QString& key, qint64 nowMs);
    void recordFailure(const QString& key, qint64 nowMs);
    void clear(const QString& key);
    // Takes back the newest failure of the key (an attempt that turned out right).
    void forgetOne(const QString& key);

private:
    void prune(const QString& key, qint64 nowMs);
    int m_limit;
    qint64 m_windowMs;
    QHash<QString, QList<qint64>> m_failures;
};
