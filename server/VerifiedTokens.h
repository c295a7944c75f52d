#pragma once

#include "HttpKit.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>

// The access tokens this process has verified, each with its account's /me answer as it was
// built: a token asked for again is answered from here without a database turn. What an account
// changed (a note from the database, or a change this process made) drops that account's
// tokens only, at the cost of those tokens; the others stay.
//
// A read on its way when its account is dropped may carry the account as it was: its answer is
// kept only when nothing of that account (nor everything) was dropped since the read was sent,
// which keep() tells by the mark() taken when it was sent.
//
// Only what the answer needs is kept: never the account's password hash.
class VerifiedTokens {
public:
    // A token is read again after `keptForMs` even without a change heard; at most `most` tokens
    // and as many accounts are held (past it all is dropped and verified again as it comes).
    explicit VerifiedTokens(qint64 keptForMs, qsizetype most = 100000);

    // The answer kept for the token of `hash`, or null: never kept, dropped, kept too long, or
    // the token past its expiry at `now` (seconds since the epoch), which the database refuses.
    [[nodiscard]] const HttpKit::Reply* find(const QString& hash, std::int64_t now);

    // Taken when a read is sent; handed back to keep() with its rows.
    [[nodiscard]] quint64 mark() const { return m_generation; }
    // Keeps `answer` for `account` and its token `hash` (expiring at `expiresAt`), unless the
    // account or everything was dropped after the read of `mark` was sent.
    void keep(quint64 mark, const QString& hash, const QString& account, std::int64_t expiresAt,
              const HttpKit::Reply& answer);

    // Drops the tokens of `account`, and what reads of it on their way would bring.
    void forget(const QString& account);
    // Drops everything, and what every read on its way would bring.
    void forgetAll();

private:
    struct Token {
        QString account;
        std::int64_t expiresAt = 0; // seconds since the epoch, as stored
        qint64 keptUntil = 0;       // on m_clock
    };
    struct Account {
        QList<QString> tokens; // hashes
        HttpKit::Reply answer;
        quint64 droppedAt = 0; // the generation it was last dropped at
    };
    void dropToken(QHash<QString, Token>::iterator token);

    QElapsedTimer m_clock;
    qint64 m_keptForMs;
    qsizetype m_most;
    QHash<QString, Token> m_tokens;     // by hash
    QHash<QString, Account> m_accounts; // by account id; kept while dropped, for reads on their way
    quint64 m_generation = 0;           // counts the drops
    quint64 m_allDroppedAt = 0;
};
