// What the build refuses before it compiles the views: an include that reaches from one views folder
// into a folder above it, and a font the views draw with that is not installed. Each check runs as
// the build runs it, a CMake script, over a small folder made for the case.
#include "TestMain.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

// Each test method builds a throwaway folder, hands its path to one CMake script through
// runScript, and judges the Outcome that comes back. The matching _data method supplies the rows;
// an empty last column means the script must exit with 0, and a filled one is text its output must
// hold as a whole line. viewLayers writes its tree from scratch with writeFile, while bundledFonts
// links to the fonts of the machine it runs on through mirrorFonts, so its rows hold only where
// the packages they name are installed.
const QString scripts = QStringLiteral(ORELO_VIEWS_CMAKE_DIR);

// An exitCode of -1 means the script gave no verdict: CMake did not start, ran out of time or
// crashed. Tests that expect a refusal must rule it out, or a missing CMake would pass as one.
struct Outcome {
    int exitCode = -1;
    QString output;
};

Outcome runScript(const QString& script, const QString& variable, const QString& folder)
{
    QProcess cmake;
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    // CMake reads -D definitions in order with -P, so the variable has to come before the script
    // that uses it.
    cmake.start(QStringLiteral(ORELO_CMAKE_COMMAND),
                {QStringLiteral("-D%1=%2").arg(variable, folder), QStringLiteral("-P"), scripts + QLatin1Char('/') + script});
    // waitForFinished also returns false when the program could not be started. After a timeout
    // the QProcess destructor kills the process that is still running.
    if (!cmake.waitForFinished(60000) || cmake.exitStatus() != QProcess::NormalExit)
        return {};
    // With the channels merged, this one read also holds what CMake wrote to standard error, where
    // its error messages go.
    return {cmake.exitCode(), QString::fromUtf8(cmake.readAll())};
}

bool writeFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Comparing with the size turns a short write into a failure; empty text still succeeds, as 0
    // equals 0.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// The installed font folder again, each file a link, without the files and folders in `leftOut`.
bool mirrorFonts(const QString& target, const QStringList& leftOut)
{
    const QDir installed(QStringLiteral("/usr/share/fonts"));
    QDirIterator it(installed.path(), QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = installed.relativeFilePath(it.next());
        // An entry matches one file exactly or a whole folder. The added slash stops at the
        // folder's name: "truetype/quicksand" drops "truetype/quicksand/a.ttf" but would keep
        // "truetype/quicksand2/a.ttf".
        const bool skipped = std::any_of(leftOut.cbegin(), leftOut.cend(), [&](const QString& out) {
            return relative == out || relative.startsWith(out + QLatin1Char('/'));
        });
        if (skipped)
            continue;
        const QString link = target + QLatin1Char('/') + relative;
        // QFile::link does not replace an existing file, so the target must start out empty.
        if (!QDir().mkpath(QFileInfo(link).absolutePath()) || !QFile::link(it.filePath(), link))
            return false;
    }
    return true;
}

} // namespace

class BuildChecksTest : public QObject {
    Q_OBJECT

private slots:
    // One file added to a small views tree (app, mine, review and a library folder beside them).
    void viewLayers_data()
    {
        // Qt Test runs this before viewLayers, whose QFETCH calls must use the same column names
        // and types.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("refused"); // the line naming the include; empty when allowed

        QTest::addRow("the wizard names a review header")
            << "mine/Flows.cpp" << QByteArray("#include \"Flows.h\"\n#include \"review/Audit.h\"\n")
            << "mine/Flows.cpp includes review/Audit.h";
        // Only the review folder of the tree has an Audit.h, so the bare name can mean no other
        // file.
        QTest::addRow("the wizard finds a review header by its bare name")
            << "mine/Flows.cpp" << QByteArray("#include \"Audit.h\"\n") << "mine/Flows.cpp includes review/Audit.h";
        QTest::addRow("a path up and across") << "mine/Flows.cpp" << QByteArray("#include \"../review/Audit.h\"\n")
                                              << "mine/Flows.cpp includes review/Audit.h";
        QTest::addRow("angle brackets, a spaced directive, a sub-folder")
            << "mine/Flows.h" << QByteArray("#pragma once\n  #  include <review/multimedia/Backend.h>\n")
            << "mine/Flows.h includes review/multimedia/Backend.h";
        QTest::addRow("the window reaches into the wizard")
            << "app/Start.cpp" << QByteArray("#include \"mine/Wizard.h\"\n") << "app/Start.cpp includes mine/Wizard.h";
        QTest::addRow("review builds on the wizard")
            << "review/Page.cpp" << QByteArray("#include \"mine/Wizard.h\"\n#include \"Wizard.h\"\n") << "";
        QTest::addRow("the wizard builds on the window and the libraries")
            << "mine/Flows.cpp" << QByteArray("#include \"app/Theme.h\"\n#include \"models/Record.h\"\n#include <QString>\n")
            << "";
        QTest::addRow("an include in a comment") << "mine/Flows.cpp" << QByteArray("// #include \"review/Audit.h\"\n") << "";
        // Both mine and review hold a Review.h; the row passes only if the script settles on the
        // one in mine, next to Flows.cpp.
        QTest::addRow("a header beside the file wins over one above")
            << "mine/Flows.cpp" << QByteArray("#include \"Review.h\"\n") << "";
    }
    void viewLayers()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, text);
        QFETCH(QString, refused);
        QTemporaryDir root;
        // These headers are the targets the rows resolve to. A new row that includes another views
        // header needs it added here.
        for (const char* header : {"app/Theme.h", "mine/Wizard.h", "mine/Review.h", "review/Audit.h", "review/Review.h",
                                   "review/multimedia/Backend.h", "models/Record.h"})
            QVERIFY(writeFile(root.filePath(QString::fromLatin1(header)), "#pragma once\n"));
        QVERIFY(writeFile(root.filePath(file), text));

        const Outcome outcome = runScript(QStringLiteral("ViewLayers.cmake"), QStringLiteral("ORELO_VIEWS_ROOT"), root.path());
        if (refused.isEmpty()) {
            QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.output));
        } else {
            QVERIFY2(outcome.exitCode != 0 && outcome.exitCode != -1, qPrintable(outcome.output));
            // The line breaks at both ends make this a match on the full line, including its
            // indent of four spaces.
            QVERIFY2(outcome.output.contains(QStringLiteral("\n    ") + refused + QLatin1Char('\n')), qPrintable(outcome.output));
        }
    }

    // The installed fonts with some left out: the configure step stops and names each missing
    // package once, and only those.
    void bundledFonts_data()
    {
        QTest::addColumn<QStringList>("leftOut");
        QTest::addColumn<QString>("install"); // empty: nothing is missing

        QTest::addRow("all there") << QStringList{} << "";
        // Leaving out a single file must be enough to have its whole package named.
        QTest::addRow("one weight") << QStringList{QStringLiteral("opentype/inter/Inter-Bold.otf")} << "fonts-inter";
        QTest::addRow("a family's folder") << QStringList{QStringLiteral("truetype/quicksand")} << "fonts-quicksand";
        // Two files of one package are missing, yet the expected line names it once, and without
        // fonts-dejavu-core.
        QTest::addRow("the italics come from another package")
            << QStringList{QStringLiteral("truetype/dejavu/DejaVuSerif-Italic.ttf"),
                           QStringLiteral("truetype/dejavu/DejaVuSerif-BoldItalic.ttf")}
            << "fonts-dejavu-extra";
        // The packages are compared as one string, so their order here must be the order the
        // script prints.
        QTest::addRow("none") << QStringList{QStringLiteral("opentype"), QStringLiteral("truetype")}
                              << "fonts-inter fonts-dejavu-core fonts-dejavu-extra fonts-jetbrains-mono fonts-quicksand "
                                 "fonts-material-design-icons-iconfont fonts-noto-color-emoji";
    }
    void bundledFonts()
    {
        QFETCH(QStringList, leftOut);
        QFETCH(QString, install);
        QTemporaryDir root;
        QVERIFY(mirrorFonts(root.path(), leftOut));

        const Outcome outcome = runScript(QStringLiteral("BundledFonts.cmake"), QStringLiteral("ORELO_FONT_ROOT"), root.path());
        if (install.isEmpty()) {
            QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.output));
        } else {
            QVERIFY2(outcome.exitCode != 0 && outcome.exitCode != -1, qPrintable(outcome.output));
            // The closing line break rejects extra packages: "fonts-inter" does not match a line
            // that goes on with "fonts-inter fonts-quicksand".
            QVERIFY2(outcome.output.contains(QStringLiteral("\n    apt-get install ") + install + QLatin1Char('\n')),
                     qPrintable(outcome.output));
        }
    }
};

ORELO_TEST_MAIN(BuildChecksTest)
#include "tst_buildchecks.moc"
