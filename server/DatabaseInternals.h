#pragma once

// What the database's topics (accounts, jobs, limits) share: the statement helpers' templates and
// how a row's first text and the time are read.
#include "Database.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <optional>
#include <type_traits>

Q_DECLARE_LOGGING_CATEGORY(lcDatabase)

namespace DatabaseInternals {

inline QString firstText(const QSqlQuery& query)
{
    return query.value(0).toString();
}

inline std::int64_t nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace DatabaseInternals

template <class Work>
auto Database::inTransaction(Work work) -> decltype(work())
{
    checkWork();
    ensureAvailable();
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // SQLite: the write lock is taken at the start, so a transaction that reads before it writes
    // waits for another connection's write instead of failing when it comes to its own.
    QSqlQuery control(db);
    std::optional<qint64> xid; // PostgreSQL: the transaction's id, to ask after a lost commit
    bool resolved = false;     // a lost commit was settled: nothing is left to roll back
    const auto begin = [&] {
        if (m_postgres)
            return db.transaction();
        return control.exec(QStringLiteral("BEGIN IMMEDIATE"));
    };
    const auto error = [&] { return m_postgres ? db.lastError() : control.lastError(); };
    const auto commit = [&] {
        // Once the work was answered at its bound the transaction goes no further: it is rolled
        // back below instead.
        if (m_work && !m_work->enterFinal())
            throw DatabaseUnavailable("the work was given up at its bound");
        bool wentIn = false;
        const auto left = qScopeGuard([this, &wentIn] {
            if (m_work)
                m_work->leaveFinal(wentIn);
        });
        if (m_postgres ? db.commit() : control.exec(QStringLiteral("COMMIT"))) {
            wentIn = true;
        } else {
            const QSqlError why = error();
            if (xid && connectionBroken()) {
                // The connection broke while the commit was on its way: whether it went in is
                // asked of the server once it answers again, so the answer says what happened.
                connectionLost(why.text());
                resolved = true;
                wentIn = committedAfterAll(*xid);
                if (wentIn)
                    return;
                throw DatabaseUnavailable("cannot commit: " + why.text().toStdString());
            }
            failed("cannot commit", why);
        }
    };
    if (!begin())
        failed("cannot begin a transaction", error());
    // No connection is opened again in the middle: the rest would run outside the transaction.
    m_inTransaction = true;
    const auto ended = qScopeGuard([this] { m_inTransaction = false; });
    try {
        if (m_postgres) {
            QSqlQuery& query = run(QStringLiteral("SELECT txid_current()"), {});
            if (query.next())
                xid = query.value(0).toLongLong();
            query.finish();
        }
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            commit();
        } else {
            auto out = work();
            commit();
            return out;
        }
    } catch (...) {
        // Nothing to roll back on a connection that broke: the server did that.
        if (!m_unavailable && !resolved) {
            if (m_postgres)
                db.rollback();
            else
                control.exec(QStringLiteral("ROLLBACK"));
        }
        throw;
    }
}

template <class Record>
std::optional<Record> Database::first(const QString& sql, const QVariantList& values, Record (*from)(const QSqlQuery&))
{
    QSqlQuery& query = run(sql, values);
    std::optional<Record> out;
    if (query.next())
        out = from(query);
    query.finish();
    return out;
}
