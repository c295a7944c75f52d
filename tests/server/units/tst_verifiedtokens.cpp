// The memory of verified tokens, seen from itself: what one account's change drops, and which
// reads on their way when something was dropped may still be kept.

#include "TestMain.h"
#include "VerifiedTokens.h"

#include <QDateTime>
#include <QHash>
#include <QTest>

#include <algorithm>

// Plays small scripts of steps against one memory, then asks it for each token the script named. A
// read is modelled by the mark taken when it goes out and handed to keep() when it comes back;
// that mark lets the memory tell whether something was dropped in between.
class TestVerifiedTokens : public QObject {
    Q_OBJECT

    static HttpKit::Reply answerOf(const QString& account)
    {
        // The account is part of the body, so an answer kept under the wrong token can be told
        // apart.
        return HttpKit::Reply::text(200, QStringLiteral("the account ") + account);
    }

private slots:
    // Each step: "keep T A" (token T of account A read and kept at once), "send T A" (its read
    // goes out), "answer T" (the read sent comes back and is kept if it may be), "forget A",
    // "forget all". `answered`: the tokens answered from memory afterwards.
    void dropsOnlyWhatChanged_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("answered");
        QTest::newRow("an account's change drops its tokens, not another's")
            << QStringList{"keep t1 A", "keep t2 A", "keep t3 B", "forget A"} << QStringList{"t3"};
        QTest::newRow("a change to an account with nothing kept drops nothing")
            << QStringList{"keep t1 A", "keep t2 B", "forget C"} << QStringList{"t1", "t2"};
        QTest::newRow("a read of the changed account on its way is not kept, another's is")
            << QStringList{"keep t1 A", "send t2 A", "send t3 B", "forget A", "answer t2", "answer t3"}
            << QStringList{"t3"};
        // Nothing is kept for A when it is forgotten, yet the change must be remembered: t1 was
        // sent before it, and its answer may be out of date.
        QTest::newRow("a read on its way of an account never kept, then changed, is not kept")
            << QStringList{"send t1 A", "forget A", "answer t1"} << QStringList();
        QTest::newRow("a read sent after the change is kept")
            << QStringList{"keep t1 A", "forget A", "send t1 A", "answer t1"} << QStringList{"t1"};
        QTest::newRow("everything dropped: no read on its way is kept")
            << QStringList{"keep t1 A", "send t2 B", "forget all", "answer t2"} << QStringList();
        // The expired token's expiry is set to the very second it is looked up with, so a token
        // counts as expired from that second on.
        QTest::newRow("a token past its expiry is not answered")
            << QStringList{"keep t1 A expired", "keep t2 A"} << QStringList{"t2"};
    }
    void dropsOnlyWhatChanged()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, answered);
        VerifiedTokens memory(3'600'000);
        // Taken once and used for both keeping and finding, so a slow run cannot move a token past
        // its expiry.
        const std::int64_t now = QDateTime::currentSecsSinceEpoch();
        struct OnItsWay {
            quint64 mark;
            QString account;
        };
        QHash<QString, OnItsWay> onItsWay;
        QHash<QString, QString> accountOf;
        for (const QString& step : std::as_const(steps)) {
            const QStringList words = step.split(QLatin1Char(' '));
            const QString& verb = words[0];
            if (verb == QLatin1String("keep")) {
                // value() gives an empty string when the step has no fourth word, where words[3]
                // would be out of range.
                const std::int64_t expiresAt = words.value(3) == QLatin1String("expired") ? now : now + 3600;
                // The mark is taken in the call itself, so no drop can come between the read and
                // its keeping.
                memory.keep(memory.mark(), words[1], words[2], expiresAt, answerOf(words[2]));
                accountOf.insert(words[1], words[2]);
            } else if (verb == QLatin1String("send")) {
                onItsWay.insert(words[1], {memory.mark(), words[2]});
                accountOf.insert(words[1], words[2]);
            } else if (verb == QLatin1String("answer")) {
                // Takes the entry out, so an "answer" step needs a "send" of the same token before
                // it; without one it would get a default entry with an empty account.
                const OnItsWay read = onItsWay.take(words[1]);
                memory.keep(read.mark, words[1], read.account, now + 3600, answerOf(read.account));
            } else if (step == QLatin1String("forget all")) {
                // Must be tested before the plain "forget" below, which would otherwise drop an
                // account named "all".
                memory.forgetAll();
            } else if (verb == QLatin1String("forget")) {
                memory.forget(words[1]);
            } else {
                QFAIL(qPrintable(QStringLiteral("no such step: ") + step));
            }
        }
        QStringList found;
        QStringList tokens = accountOf.keys();
        // A QHash gives its keys in no fixed order, so they are sorted to compare with the list in
        // the row.
        std::sort(tokens.begin(), tokens.end());
        for (const QString& token : std::as_const(tokens)) {
            if (const HttpKit::Reply* kept = memory.find(token, now)) {
                QCOMPARE(kept->body, answerOf(accountOf.value(token)).body);
                found.append(token);
            }
        }
        QCOMPARE(found, answered);
    }
};

ORELO_TEST_MAIN(TestVerifiedTokens)
#include "tst_verifiedtokens.moc"
