// Every QML module the application's views import, and every module those import in turn, must
// resolve on this machine as the set-up script leaves it: a module that is missing only shows when
// the view that needs it opens (the file dialog, a shadow), and then takes the application down.
#include "TestMain.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

namespace {

// Modules that Qt loads at run time although no QML file or qmldir names them.
const QHash<QString, QStringList> loadedAtRunTime{
    // The non-native file, folder, colour, font and message dialogs.
    {QStringLiteral("QtQuick.Dialogs"), {QStringLiteral("QtQuick.Dialogs.quickimpl")}},
};

// Compiled into the application itself.
const QString ownModule = QStringLiteral("OreloManager");

struct Import {
    QString module;
    QString from; // the file that names it
};

QList<Import> importsOfQmlFile(const QString& path)
{
    static const QRegularExpression line(QStringLiteral("^\\s*import\\s+([A-Za-z_][A-Za-z0-9_]*(?:\\.[A-Za-z_][A-Za-z0-9_]*)*)"),
                                         QRegularExpression::MultilineOption);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<Import> out;
    auto it = line.globalMatch(QString::fromUtf8(file.readAll()));
    while (it.hasNext())
        out.append({it.next().captured(1), path});
    return out;
}

// The modules a qmldir makes its users load: "import", "default import" and "depends" lines;
// an "optional import" loads only where that module is there.
QList<Import> importsOfQmldir(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<Import> out;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QStringList words = QString::fromUtf8(raw).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() >= 2 && (words[0] == QLatin1String("import") || words[0] == QLatin1String("depends")))
            out.append({words[1], path});
        else if (words.size() >= 3 && words[0] == QLatin1String("default") && words[1] == QLatin1String("import"))
            out.append({words[2], path});
    }
    return out;
}

// The QML files a module's qmldir lists (the ones the engine may load), with the variants that
// file selectors pick ("+Material/FileDialog.qml" beside "FileDialog.qml").
QStringList qmlFilesOfModule(const QString& folder)
{
    QFile qmldir(folder + QStringLiteral("/qmldir"));
    if (!qmldir.open(QIODevice::ReadOnly))
        return {};
    QSet<QString> out;
    for (const QByteArray& raw : qmldir.readAll().split('\n')) {
        const QStringList words = QString::fromUtf8(raw).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() < 2 || !words.last().endsWith(QLatin1String(".qml")))
            continue;
        const QFileInfo listed(folder + QLatin1Char('/') + words.last());
        if (listed.isFile())
            out.insert(listed.absoluteFilePath());
        QDirIterator variants(listed.absolutePath(), {QStringLiteral("+*")}, QDir::Dirs | QDir::NoDotAndDotDot);
        while (variants.hasNext()) {
            const QFileInfo variant(variants.next() + QLatin1Char('/') + listed.fileName());
            if (variant.isFile())
                out.insert(variant.absoluteFilePath());
        }
    }
    return out.values();
}

QStringList localImportPaths()
{
    QQmlEngine engine;
    QStringList out;
    for (const QString& path : engine.importPathList())
        if (!path.startsWith(QLatin1String("qrc:")) && !path.startsWith(QLatin1Char(':')) && QFileInfo(path).isDir())
            out << path;
    return out;
}

QString folderOf(const QString& module, const QStringList& importPaths)
{
    const QString relative = QString(module).replace(QLatin1Char('.'), QLatin1Char('/'));
    for (const QString& path : importPaths)
        if (QFileInfo::exists(path + QLatin1Char('/') + relative + QStringLiteral("/qmldir")))
            return path + QLatin1Char('/') + relative;
    return {};
}

struct Walk {
    QMap<QString, QString> found;  // module -> its folder
    QStringList missing;           // "module (named in file)"
};

// Every module reached from the application's own QML files.
Walk walkImports()
{
    const QStringList importPaths = localImportPaths();
    QList<Import> queue;
    QDirIterator own(QStringLiteral(ORELO_SOURCE_DIR "/OreloManager"), {QStringLiteral("*.qml")}, QDir::Files,
                     QDirIterator::Subdirectories);
    while (own.hasNext())
        queue << importsOfQmlFile(own.next());

    Walk walk;
    QSet<QString> seen;
    while (!queue.isEmpty()) {
        const Import next = queue.takeFirst();
        if (next.module == ownModule || seen.contains(next.module))
            continue;
        seen.insert(next.module);
        const QString folder = folderOf(next.module, importPaths);
        if (folder.isEmpty()) {
            walk.missing << QStringLiteral("%1 (named in %2)").arg(next.module, next.from);
            continue;
        }
        walk.found.insert(next.module, folder);
        queue << importsOfQmldir(folder + QStringLiteral("/qmldir"));
        for (const QString& file : qmlFilesOfModule(folder))
            queue << importsOfQmlFile(file);
        for (const QString& module : loadedAtRunTime.value(next.module))
            queue.append({module, QStringLiteral("the %1 plugin").arg(next.module)});
    }
    return walk;
}

// The package names that scripts/install-deps.sh installs.
QSet<QString> setUpPackages()
{
    QFile script(QStringLiteral(ORELO_SOURCE_DIR "/scripts/install-deps.sh"));
    if (!script.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(script.readAll());
    const qsizetype start = text.indexOf(QStringLiteral("PACKAGES=("));
    const qsizetype end = text.indexOf(QLatin1Char(')'), start);
    if (start < 0 || end < 0)
        return {};
    QSet<QString> out;
    for (const QString& line : text.mid(start + 10, end - start - 10).split(QLatin1Char('\n')))
        for (const QString& word : line.section(QLatin1Char('#'), 0, 0).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            out.insert(word);
    return out;
}

} // namespace

class TestQmlImports : public QObject {
    Q_OBJECT

    Walk m_walk;

private slots:
    void initTestCase()
    {
        m_walk = walkImports();
        // The walk reached past the views' own imports: the controls' templates are named only
        // by the controls' own style files.
        QVERIFY(m_walk.found.contains(QStringLiteral("QtQuick.Controls")));
        QVERIFY(m_walk.found.contains(QStringLiteral("QtQuick.Templates")));
    }

    void everyImportHasItsModule()
    {
        QVERIFY2(m_walk.missing.isEmpty(), qPrintable(QStringLiteral("QML modules not installed:\n  ")
                                                      + m_walk.missing.join(QStringLiteral("\n  "))));
    }

    // The engine itself loads each of them: its plugin and the libraries that plugin needs.
    void engineLoadsEveryModule()
    {
        QQmlEngine engine;
        QStringList failed;
        for (auto it = m_walk.found.cbegin(); it != m_walk.found.cend(); ++it) {
            QQmlComponent component(&engine);
            component.setData(QStringLiteral("import %1\nimport QtQml\nQtObject {}\n").arg(it.key()).toUtf8(),
                              QUrl(QStringLiteral("file:///imports.qml")));
            if (!component.isReady())
                failed << it.key() + QStringLiteral(": ") + component.errorString().trimmed();
        }
        QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QLatin1Char('\n'))));
    }

    // Each module comes from a package that the set-up script installs itself, so a fresh machine
    // has it too, not only this one.
    void setUpScriptInstallsEveryModule()
    {
        const QString dpkgQuery = QStandardPaths::findExecutable(QStringLiteral("dpkg-query"));
        if (dpkgQuery.isEmpty())
            QSKIP("Not a Debian machine: no package database to ask");
        QStringList qmldirs;
        for (const QString& folder : std::as_const(m_walk.found))
            qmldirs << folder + QStringLiteral("/qmldir");
        QProcess query;
        query.start(dpkgQuery, QStringList{QStringLiteral("-S")} + qmldirs);
        QVERIFY(query.waitForFinished(60000));
        // "package:arch: /path" per line.
        QHash<QString, QString> owner;
        for (const QString& line : QString::fromUtf8(query.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const qsizetype colonSpace = line.indexOf(QStringLiteral(": "));
            if (colonSpace > 0)
                owner.insert(line.mid(colonSpace + 2), line.left(colonSpace).section(QLatin1Char(':'), 0, 0));
        }
        const QSet<QString> packages = setUpPackages();
        QVERIFY(!packages.isEmpty());
        QStringList notInstalled;
        for (auto it = m_walk.found.cbegin(); it != m_walk.found.cend(); ++it) {
            const QString package = owner.value(it.value() + QStringLiteral("/qmldir"));
            if (package.isEmpty())
                notInstalled << QStringLiteral("%1: %2/qmldir belongs to no package").arg(it.key(), it.value());
            else if (!packages.contains(package))
                notInstalled << QStringLiteral("%1: package %2 is not in scripts/install-deps.sh").arg(it.key(), package);
        }
        QVERIFY2(notInstalled.isEmpty(), qPrintable(notInstalled.join(QLatin1Char('\n'))));
    }
};

ORELO_GUI_TEST_MAIN(TestQmlImports)
#include "tst_qmlimports.moc"
