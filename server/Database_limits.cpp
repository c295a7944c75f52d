/*
 * Keeps sliding-window tallies in the database, one row per counted event, and a separate table
 * holding the latest sign-in time for each key. A count checks the limits and records the attempt
 * in the same transaction, then returns the ids of the new rows so that exactly those can be taken
 * back later. Entries stop counting by age alone; the prune methods only delete rows.
 */
#include "Database.h"
#include "DatabaseInternals.h"

#include <QUuid>

#include <algorithm>

// What is counted against a client: failed sign-ins, where accounts signed in from, accounts
// created.

using DatabaseInternals::firstText;

namespace {

// The tallies counted per key in a time window.
const QString signInFailuresTable = QStringLiteral("sign_in_failures");
const QString accountsCreatedTable = QStringLiteral("accounts_created");

} // namespace

// The table name is joined into the SQL because a name cannot be bound as a parameter, so pass
// only the constants above, never outside input.
Database::Counted Database::countIn(const QString& table, const QList<LimitKey>& keys, std::int64_t nowMs,
                                    std::int64_t windowMs)
{
    QList<LimitKey> ordered = keys;
    std::sort(ordered.begin(), ordered.end(), [](const LimitKey& a, const LimitKey& b) { return a.key < b.key; });
    return inTransaction([&] {
        Counted out;
        // Attempts on the same key from several processes wait for each other here, so none
        // slips past the limit; keys are locked in one order, so two attempts cannot deadlock.
        if (m_postgres) {
            for (const LimitKey& k : ordered) {
                // The lock lasts until the transaction ends, so it also covers the inserts below.
                // Two keys with the same hash merely wait for each other.
                QSqlQuery& lock = run(QStringLiteral("SELECT pg_advisory_xact_lock(hashtext(?))"), {k.key});
                lock.finish();
            }
        }
        for (const LimitKey& k : ordered) {
            // A limit of zero or less never refuses, but the attempt is still recorded under that
            // key below.
            if (k.limit <= 0)
                continue;
            // The limit-th newest entry in the window: while there is one, the key is refused
            // until it leaves the window.
            QSqlQuery& q = run(QStringLiteral("SELECT at_ms FROM ") + table
                                   + QStringLiteral(" WHERE limit_key = ? AND at_ms > ? ORDER BY at_ms DESC LIMIT 1 OFFSET ?"),
                               {k.key, qint64(nowMs - windowMs), k.limit - 1});
            // With limit 3, a 60000 ms window, the time at 100000 and entries at 50000, 70000 and
            // 90000, offset 2 finds 50000, so the wait is 50000 + 60000 - 100000 = 10000 ms. Of
            // several full keys, the longest wait is reported.
            if (q.next())
                out.blockedForMs = std::max<std::int64_t>(out.blockedForMs,
                                                          std::max<std::int64_t>(1, q.value(0).toLongLong() + windowMs - nowMs));
            q.finish();
        }
        // One full key refuses the attempt for all of them, and nothing is inserted, so retrying
        // while blocked does not lengthen the wait.
        if (out.blockedForMs > 0)
            return out;
        for (const LimitKey& k : ordered) {
            const QString row = QUuid::createUuid().toString(QUuid::WithoutBraces);
            change(QStringLiteral("INSERT INTO ") + table + QStringLiteral(" (id, limit_key, at_ms) VALUES (?, ?, ?)"),
                   {row, k.key, qint64(nowMs)});
            out.rows.append(row);
        }
        return out;
    });
}

// Deletes by row id, so other attempts counted under the same keys stay. An empty list changes
// nothing.
void Database::forgetIn(const QString& table, const QStringList& rows)
{
    for (const QString& row : rows)
        change(QStringLiteral("DELETE FROM ") + table + QStringLiteral(" WHERE id = ?"), {row});
}

Database::Counted Database::countSignInFailure(const QList<LimitKey>& keys, std::int64_t nowMs, std::int64_t windowMs)
{
    return countIn(signInFailuresTable, keys, nowMs, windowMs);
}

void Database::forgetSignInFailures(const QStringList& rows)
{
    forgetIn(signInFailuresTable, rows);
}

// Unlike taking back single rows, this wipes the key's whole tally, whoever added to it.
void Database::clearSignInFailures(const QString& key)
{
    change(QStringLiteral("DELETE FROM sign_in_failures WHERE limit_key = ?"), {key});
}

// The bound is inclusive to mirror the strict comparison when counting: pruning at now minus the
// window removes only rows that no longer count.
void Database::pruneSignInFailures(std::int64_t beforeMs)
{
    change(QStringLiteral("DELETE FROM sign_in_failures WHERE at_ms <= ?"), {qint64(beforeMs)});
}

// Keeps one row per key; a repeat overwrites the time, even with an earlier one.
void Database::rememberSignIn(const QString& key, std::int64_t atMs)
{
    change(QStringLiteral("INSERT INTO known_sign_ins (limit_key, at_ms) VALUES (?, ?)"
                          " ON CONFLICT (limit_key) DO UPDATE SET at_ms = excluded.at_ms"),
           {key, qint64(atMs)});
}

// A sign-in at exactly sinceMs no longer counts as known, which matches what pruning at that time
// deletes.
bool Database::isKnownSignIn(const QString& key, std::int64_t sinceMs)
{
    return first(QStringLiteral("SELECT limit_key FROM known_sign_ins WHERE limit_key = ? AND at_ms > ?"),
                 {key, qint64(sinceMs)}, &firstText)
        .has_value();
}

void Database::pruneKnownSignIns(std::int64_t beforeMs)
{
    change(QStringLiteral("DELETE FROM known_sign_ins WHERE at_ms <= ?"), {qint64(beforeMs)});
}

Database::Counted Database::countAccountCreation(const LimitKey& key, std::int64_t nowMs, std::int64_t windowMs)
{
    return countIn(accountsCreatedTable, {key}, nowMs, windowMs);
}

void Database::forgetAccountCreations(const QStringList& rows)
{
    forgetIn(accountsCreatedTable, rows);
}

void Database::pruneAccountCreations(std::int64_t beforeMs)
{
    change(QStringLiteral("DELETE FROM accounts_created WHERE at_ms <= ?"), {qint64(beforeMs)});
}
