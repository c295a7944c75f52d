// API-key lookup: environment, key files, shell start-up files, in that order, under the
// password-database home (here a private folder per case).
#include "pipeline/KeyStore.h"

#include "TestMain.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Files = QMap<QString, QByteArray>;
// The alias is needed because the macro would take the comma in the map's type for one between two
// arguments. Keys are paths relative to the home, values the files' raw bytes.
Q_DECLARE_METATYPE(Files)

class TestApiKeys : public QObject {
    Q_OBJECT

private:
    // One folder serves the whole run; init() empties it, so its path stays the same from case to
    // case.
    QTemporaryDir m_home;

    // Writes the files below the home, making parent folders as needed. Each QFile closes at the
    // end of its turn, so the bytes are on disk before a store reads them.
    void populate(const Files& files)
    {
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QString path = m_home.filePath(it.key());
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(it.value());
        }
    }

private slots:
    // Real keys in the tester's environment or home would decide the results, so both are shut out
    // before each case. Removing the folder's contents also removes the folder itself, hence the
    // mkpath.
    void init()
    {
        QVERIFY(m_home.isValid());
        QDir(m_home.path()).removeRecursively();
        QDir().mkpath(m_home.path());
        Paths::overridePasswordDatabaseHome(m_home.path());
        qunsetenv("OPENAI_API_KEY");
        qunsetenv("ANTHROPIC_API_KEY");
    }

    // QtTest calls this after a failed case too, so a key set halfway through does not outlive it.
    void cleanup()
    {
        qunsetenv("OPENAI_API_KEY");
        qunsetenv("ANTHROPIC_API_KEY");
    }

    void realHomeIsTheGivenOne()
    {
        const KeyStore keys;
        QCOMPARE(keys.home(), m_home.path());
        QCOMPARE(keys.openaiKey(), QString());
        QCOMPARE(keys.anthropicKey(), QString());
    }

    // A store given its own home reads there, not in the password-database home.
    void givenHomeOnly()
    {
        QTemporaryDir other;
        QVERIFY(other.isValid());
        populate({{".orelo/anthropic.key", "sk-default-home"}});
        QDir().mkpath(other.filePath(QStringLiteral(".config/anthropic")));
        QFile file(other.filePath(QStringLiteral(".config/anthropic/api_key")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("sk-other-home\n");
        // Without the close, the key could still sit in QFile's buffer when the store reads the
        // file.
        file.close();
        QCOMPARE(KeyStore(other.path()).anthropicKey(), QStringLiteral("sk-other-home"));
        QCOMPARE(KeyStore().anthropicKey(), QStringLiteral("sk-default-home"));
    }

    void anthropicOrder_data()
    {
        // A QVariant keeps "not set" apart from "set but empty", which a plain string comparison
        // would treat as equal.
        QTest::addColumn<QVariant>("environment"); // null: not set
        QTest::addColumn<Files>("files");
        QTest::addColumn<QString>("key");
        const QVariant unset;
        // A key from the environment keeps its spaces, whereas the key files below are trimmed.
        QTest::addRow("environment, untrimmed") << QVariant(" sk-env ") << Files{{".config/anthropic/api_key", "sk-file"}} << " sk-env ";
        QTest::addRow("empty environment falls through") << QVariant("") << Files{{".config/anthropic/api_key", "sk-file\n"}} << "sk-file";
        // A file holding only white space counts as having no key, and the search moves on to the
        // next one.
        QTest::addRow("blank key file passed over")
            << unset << Files{{".config/anthropic/api_key", " \n\t"}, {".orelo/anthropic.key", "  sk-orelo\r\n"}} << "sk-orelo";
        QTest::addRow("key file before shell files")
            << unset << Files{{".orelo/anthropic.key", "sk-orelo"}, {".zshrc", "export ANTHROPIC_API_KEY=sk-zsh\n"}} << "sk-orelo";
        QTest::addRow("shell file last") << unset << Files{{".bashrc", "ANTHROPIC_API_KEY='sk-bash'\n"}} << "sk-bash";
        // The two bytes are not valid UTF-8; such a file is skipped like a blank one, and the
        // search reaches the shell files.
        QTest::addRow("key file not UTF-8")
            << unset << Files{{".config/anthropic/api_key", "\xff\xfe"}, {".zshenv", "export ANTHROPIC_API_KEY=sk-env2"}} << "sk-env2";
    }

    void anthropicOrder()
    {
        QFETCH(QVariant, environment);
        QFETCH(Files, files);
        QFETCH(QString, key);
        if (!environment.isNull())
            qputenv("ANTHROPIC_API_KEY", environment.toString().toUtf8());
        populate(files);
        const KeyStore keys;
        QCOMPARE(keys.anthropicKey(), key);
    }

    void openaiOrder()
    {
        // The first file is a decoy: its key would come back if this provider had a key file like
        // the other one's.
        populate({{".config/openai/api_key", "sk-never-read"}, {".zshrc", "export OPENAI_API_KEY=\"sk-zsh\"\n"}});
        const KeyStore keys;
        QCOMPARE(keys.openaiKey(), QStringLiteral("sk-zsh")); // no key files for this provider
        // Set but empty in the environment: that empty key is used, the files are not read.
        qputenv("OPENAI_API_KEY", "");
        QCOMPARE(keys.openaiKey(), QString());
        // The same store sees each change, since the environment is consulted at every read.
        qputenv("OPENAI_API_KEY", " sk-env ");
        QCOMPARE(keys.openaiKey(), QStringLiteral(" sk-env "));
    }

    void shellLines_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<QVariant>("value"); // null: none
        const QVariant none;
        QTest::addRow("export form") << Files{{".zshrc", "# keys\nexport OPENAI_API_KEY=sk-1\n"}} << QVariant("sk-1");
        QTest::addRow("plain form") << Files{{".zshrc", "OPENAI_API_KEY=sk-2"}} << QVariant("sk-2");
        QTest::addRow("tab indent") << Files{{".zshrc", "\texport OPENAI_API_KEY=sk-3\n"}} << QVariant("sk-3");
        // Exactly one space may follow "export", and the name must run straight into the "=" sign,
        // as the next row shows.
        QTest::addRow("two spaces after export") << Files{{".zshrc", "export  OPENAI_API_KEY=sk-4\n"}} << none;
        QTest::addRow("space before =") << Files{{".zshrc", "OPENAI_API_KEY =sk-5\n"}} << none;
        QTest::addRow("commented out") << Files{{".zshrc", "# export OPENAI_API_KEY=sk-6\n"}} << none;
        QTest::addRow("longer name") << Files{{".zshrc", "export OPENAI_API_KEY_OLD=sk-7\n"}} << none;
        QTest::addRow("windows line end") << Files{{".zshrc", "export OPENAI_API_KEY=sk-8\r\n"}} << QVariant("sk-8");
        QTest::addRow("single quotes") << Files{{".zshrc", "OPENAI_API_KEY='sk-9'\n"}} << QVariant("sk-9");
        // Quotes come off only as a matching pair around the whole value; otherwise they stay part
        // of the key.
        QTest::addRow("one quote only") << Files{{".zshrc", "OPENAI_API_KEY=\"sk-10\n"}} << QVariant("\"sk-10");
        QTest::addRow("mixed quotes") << Files{{".zshrc", "OPENAI_API_KEY=\"sk-11'\n"}} << QVariant("\"sk-11'");
        // A single quote mark is both the first and the last character, yet the result is no key
        // rather than the mark itself.
        QTest::addRow("lone quote") << Files{{".zshrc", "OPENAI_API_KEY=\"\n"}} << none;
        // The value ends in "e", not in a quote, so nothing is stripped and the comment stays in
        // the key.
        QTest::addRow("trailing comment kept") << Files{{".zshrc", "OPENAI_API_KEY=\"sk-12\" # mine\n"}} << QVariant("\"sk-12\" # mine");
        QTest::addRow("nothing expanded") << Files{{".zshrc", "OPENAI_API_KEY=$HOME\n"}} << QVariant("$HOME");
        // An assignment without a value still counts as the match, so .bashrc is not consulted. A
        // file with no matching line, as in the last row, does pass the search on.
        QTest::addRow("empty value ends the search")
            << Files{{".zshrc", "export OPENAI_API_KEY=\n"}, {".bashrc", "OPENAI_API_KEY=sk-13\n"}} << none;
        // A shell running this file would end up with sk-15; the lookup stops at the first
        // assignment.
        QTest::addRow("first matching line only")
            << Files{{".zshrc", "OPENAI_API_KEY=sk-14\nOPENAI_API_KEY=sk-15\n"}} << QVariant("sk-14");
        QTest::addRow("zshenv after zshrc without a match")
            << Files{{".zshrc", "alias ll=ls\n"}, {".zshenv", "OPENAI_API_KEY=sk-16\n"}, {".bash_profile", "OPENAI_API_KEY=sk-17\n"}}
            << QVariant("sk-16");
    }

    void shellLines()
    {
        QFETCH(Files, files);
        QFETCH(QVariant, value);
        populate(files);
        const KeyStore keys;
        // Despite its name the method searches the other shell files as well, as the .zshenv row
        // shows. It is called directly, so neither the environment nor key files play a part.
        const auto found = keys.readKeyFromZshrc(QStringLiteral("OPENAI_API_KEY"));
        QCOMPARE(found ? QVariant(*found) : QVariant(), value);
    }

    // Keys are looked up afresh at every read.
    void notCached()
    {
        // The store exists before the file does, and its first read finds nothing; a remembered
        // miss would make the second comparison fail.
        const KeyStore keys;
        QCOMPARE(keys.anthropicKey(), QString());
        populate({{".orelo/anthropic.key", "sk-new"}});
        QCOMPARE(keys.anthropicKey(), QStringLiteral("sk-new"));
    }
};

ORELO_TEST_MAIN(TestApiKeys)
#include "tst_apikeys.moc"
