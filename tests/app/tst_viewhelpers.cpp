/*
 * Runs table-driven checks on small functions that turn account data into display text and a
 * callback URL into an optional token. Each test is a pair of slots: Qt Test calls the `_data`
 * slot first to fill a table, then calls the slot of the base name once per row. QFETCH finds a
 * column by its name and type, so the two slots have to agree on both. A new case usually needs
 * just a new row. Only credits() touches state outside its row, the process-wide default locale.
 */
#include "TestMain.h"

#include "app/AccountPresentation.h"
#include "app/SignInCallback.h"

#include <optional>

// Makes the type known to Qt's meta-type system, which stores and fetches the token column. The
// macro has to stand outside any class or namespace.
Q_DECLARE_METATYPE(std::optional<QString>)

// The small computations behind the account page and the sign-in callback.
class TestViewHelpers : public QObject {
    Q_OBJECT

private slots:
    void avatar_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("shown");
        QTest::addRow("plain") << "anna" << "A" << "anna";
        // Upper-casing can lengthen the text: "ß" becomes "SS", so an initial may be two letters.
        QTest::addRow("sharp s becomes two letters") << QStringLiteral("ßen") << "SS" << QStringLiteral("ßen");
        // The two functions differ on an empty name: the initial stays empty while the display
        // name falls back to "User".
        QTest::addRow("empty") << "" << "" << "User";
        // "e" and U+0301 are two code units but one character to a reader. Taking only the first
        // unit would give "E" and lose the accent.
        QTest::addRow("accent as a combining mark") << QStringLiteral("e\u0301lodie") << QStringLiteral("E\u0301")
                                                    << QStringLiteral("e\u0301lodie");
        // The emoji is a surrogate pair in UTF-16, so cutting after one QChar would leave half a
        // character.
        QTest::addRow("emoji outside the basic plane") << QStringLiteral("😀 Joy") << QStringLiteral("😀")
                                                       << QStringLiteral("😀 Joy");
        QTest::addRow("leading space is a character") << " bo" << " " << " bo";
        // The name comes back neither stripped nor escaped, so whatever shows it must treat it as
        // plain text.
        QTest::addRow("markup is text") << "<b>x</b>" << "<" << "<b>x</b>";
    }
    void avatar()
    {
        QFETCH(QString, name);
        QFETCH(QString, initial);
        QFETCH(QString, shown);
        QCOMPARE(AccountPresentation::initial(name), initial);
        QCOMPARE(AccountPresentation::displayName(name), shown);
    }

    void planBadge_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<bool>("pro");
        QTest::addColumn<QString>("name");
        QTest::addRow("Pro") << "Pro" << true << "Pro";
        // "Team" alone is not pro, as a later row shows, so it is "Studio" that counts here.
        QTest::addRow("Studio Team") << "Studio Team" << true << "Studio Team";
        QTest::addRow("Post Production") << "Post Production" << true << "Post Production";
        QTest::addRow("Professional") << "Professional" << true << "Professional";
        // The match is on part of a word: "Approved" holds "pro" from its third letter. Matching
        // whole words would change this row and "Professional".
        QTest::addRow("Approved contains pro") << "Approved" << true << "Approved";
        QTest::addRow("upper case") << "POST" << true << "POST";
        QTest::addRow("Free") << "Free" << false << "Free";
        QTest::addRow("Team") << "Team" << false << "Team";
        // An empty plan is not pro, and it is shown under the name "Free".
        QTest::addRow("empty") << "" << false << "Free";
    }
    void planBadge()
    {
        QFETCH(QString, plan);
        QFETCH(bool, pro);
        QFETCH(QString, name);
        QCOMPARE(AccountPresentation::isPro(plan), pro);
        QCOMPARE(AccountPresentation::planName(plan), name);
    }

    void credits_data()
    {
        QTest::addColumn<qint64>("credits");
        QTest::addColumn<QString>("text");
        QTest::addRow("zero") << qint64(0) << "0";
        QTest::addRow("one") << qint64(1) << "1";
        // With German digit grouping this would read "1.250".
        QTest::addRow("no grouping") << qint64(1250) << "1250";
        QTest::addRow("millions") << qint64(12500000) << "12500000";
        QTest::addRow("negative") << qint64(-5) << "-5";
    }
    void credits()
    {
        QFETCH(qint64, credits);
        QFETCH(QString, text);
        // A default locale that groups digits makes the test notice any formatting that follows
        // the locale. Under the C locale, 1250 could look right by accident.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(AccountPresentation::creditsText(credits), text);
        QLocale::setDefault(QLocale::c());
    }

    void callbackToken_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<std::optional<QString>>("token");
        // No value means the URL gave no token. That differs from a present but empty token, and
        // comparing the optionals keeps the two apart.
        const std::optional<QString> none;
        QTest::addRow("one token") << "orelo-manager://callback?token=abc123" << std::optional<QString>("abc123");
        QTest::addRow("first of two tokens") << "orelo-manager://callback?state=1&token=first&token=second"
                                             << std::optional<QString>("first");
        QTest::addRow("empty value") << "orelo-manager://callback?token=" << std::optional<QString>("");
        QTest::addRow("no equals sign") << "orelo-manager://callback?token" << none;
        // The first item named "token" decides, even without a value; the search does not go on to
        // "token=x".
        QTest::addRow("bare first token hides a later one") << "orelo-manager://callback?token&token=x" << none;
        QTest::addRow("no query") << "orelo-manager://callback" << none;
        QTest::addRow("empty query") << "orelo-manager://callback?" << none;
        QTest::addRow("other host") << "orelo-manager://login?token=abc" << none;
        // QUrl lower-cases scheme and host while parsing, so comparing only the parsed parts would
        // let this row and the next one through.
        QTest::addRow("upper-case host") << "orelo-manager://CALLBACK?token=abc" << none;
        QTest::addRow("upper-case scheme") << "ORELO-MANAGER://callback?token=abc" << none;
        QTest::addRow("other scheme") << "https://callback?token=abc" << none;
        QTest::addRow("no scheme") << "callback?token=abc" << none;
        // Without "//" the word "callback" is the URL's path and not its host.
        QTest::addRow("no authority") << "orelo-manager:callback?token=abc" << none;
        // Escapes are decoded once the item is found: %2B gives "+" and %20 gives a space.
        QTest::addRow("percent-decoded") << "orelo-manager://callback?token=a%2Bb%20c" << std::optional<QString>("a+b c");
        // A literal plus is not read as a space, unlike in form encoding.
        QTest::addRow("plus stays a plus") << "orelo-manager://callback?token=a+b" << std::optional<QString>("a+b");
        // %74 is "t", so item names are decoded before they are compared.
        QTest::addRow("decoded item name") << "orelo-manager://callback?%74oken=x" << std::optional<QString>("x");
        QTest::addRow("path and fragment ignored") << "orelo-manager://callback/done?token=t#token=u"
                                                   << std::optional<QString>("t");
        QTest::addRow("fragment only") << "orelo-manager://callback#token=u" << none;
        // Only the host name is compared; "me@" and ":80" do not matter.
        QTest::addRow("user and port around the host") << "orelo-manager://me@callback:80?token=t"
                                                       << std::optional<QString>("t");
        // A raw space makes the whole URL invalid, whereas the escaped %20 above is accepted.
        // Tolerant parsing would repair such input instead of refusing it.
        QTest::addRow("space does not parse") << "orelo-manager://callback?token=a b" << none;
        QTest::addRow("line break does not parse") << "orelo-manager://callback?token=a\nb" << none;
        QTest::addRow("broken escape") << "orelo-manager://callback?token=%zz" << none;
        // Unlike the raw line break above, the escaped one parses and is decoded, so a returned
        // token can hold a real line break.
        QTest::addRow("escape of a line break is kept as text") << "orelo-manager://callback?token=a%0Ab"
                                                               << std::optional<QString>("a\nb");
    }
    void callbackToken()
    {
        QFETCH(QString, url);
        QFETCH(std::optional<QString>, token);
        QCOMPARE(SignInCallback::tokenFrom(url), token);
    }
};

ORELO_TEST_MAIN(TestViewHelpers)
#include "tst_viewhelpers.moc"
