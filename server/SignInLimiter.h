#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>

class Database;

// Counts failed sign-ins in the database, so every service process sees the same counts: per
// e-mail address from one client address (which protects the account, while someone failing
// from elsewhere cannot lock its owner out) and per client address, with a bound of its own well
// above one person's (so an office or a proxy that many people sign in through is not refused
// because of one of them). An account is also bounded across all client addresses together, so
// guesses spread over many addresses are held back too; a client address the account signed in
// from before is not held back by that bound, so its owner is not locked out. An IPv6 client counts by its /64, which one machine may fill. A key at its bound is refused until its oldest counted
// failure leaves the window. New accounts are counted the same way, per client address in a
// window of their own: each comes with free credits. Used from the database's threads at once:
// each call is given the connection of its thread.
class SignInLimiter {
public:
    SignInLimiter(int perEmail, int perAddress, int perAccount, std::chrono::minutes window, int accountsPerAddress,
                  std::chrono::minutes accountWindow);

    struct Attempt {
        int refusedMinutes = 0; // > 0: refused for that many minutes (at least 1); nothing counted
        QStringList counted;    // the failures this attempt counted, taken back if it turns out right
        QString accountKey;     // its e-mail address from its client, cleared by a success
        QString knownKey;       // its e-mail address and client, remembered on a success
    };
    // Counts an attempt as failed before its password is checked, so attempts sent side by side
    // cannot slip past the bound.
    [[nodiscard]] Attempt attempt(Database& db, const QString& email, const QHostAddress& clientAddress, qint64 nowMs);
    // The password was right: the e-mail address starts afresh from that client, and this attempt
    // does not count against the client address.
    void succeeded(Database& db, const Attempt& attempt);

    // Counts an account about to be created from `clientAddress` (IPv6: its /64, which one
    // machine may fill with addresses of its own), before its password hash is made.
    [[nodiscard]] Attempt accountCreation(Database& db, const QString& email, const QHostAddress& clientAddress,
                                          qint64 nowMs);
    // The account was made: the place it was made from counts as one its owner signed in from.
    void accountCreated(Database& db, const Attempt& attempt);
    // The account was not created after all (its e-mail address was taken meanwhile).
    void accountNotCreated(Database& db, const Attempt& attempt);

private:
    int m_perEmail;
    int m_perAddress;
    int m_perAccount;
    qint64 m_windowMs;
    std::atomic<qint64> m_prunedAtMs{0};
    int m_accountsPerAddress;
    qint64 m_accountWindowMs;
    std::atomic<qint64> m_accountsPrunedAtMs{0};
};
