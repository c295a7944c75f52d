// The plugin package takes its place only once its bytes are on the disk: a crash right after
// cannot leave a package of the right name and the wrong bytes. This program's own fsync and
// rename stand in front of the C library's (a program's symbols come first) and note what they
// were given before passing it on.

#include "PluginPackage.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

namespace {

struct Call {
    QByteArray name;
    QByteArray path; // fsync: the file's; rename: where from
    QByteArray to;
};
// Only this test's thread writes files while it notes.
bool noting = false;
QList<Call> calls;

QByteArray pathOf(int fd)
{
    char path[4096];
    const ssize_t size = ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), path, sizeof path);
    return size > 0 ? QByteArray(path, size) : QByteArray();
}

template <class Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    if (noting)
        calls.append({"fsync", pathOf(fd), {}});
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept
{
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    if (noting)
        calls.append({"rename", QDir::cleanPath(QFile::decodeName(from)).toLocal8Bit(),
                      QDir::cleanPath(QFile::decodeName(to)).toLocal8Bit()});
    return real(from, to);
}

class TestPluginPackage : public QObject {
    Q_OBJECT

private slots:
    void packageIsOnTheDiskBeforeItTakesItsPlace_data()
    {
        QTest::addColumn<bool>("olderThere");
        QTest::newRow("a first package") << false;
        QTest::newRow("over an older one") << true;
    }
    void packageIsOnTheDiskBeforeItTakesItsPlace()
    {
        QFETCH(bool, olderThere);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("packages"));
        QString error;
        if (olderThere)
            QVERIFY2(!PluginPackage::build({}, QStringLiteral("2.0.0"), folder, &error).isEmpty(), qPrintable(error));
        calls.clear();
        noting = true;
        const QString path = PluginPackage::build({}, QStringLiteral("2.0.0"), folder, &error);
        noting = false;
        QVERIFY2(!path.isEmpty(), qPrintable(error));
        QFile package(path);
        QVERIFY(package.open(QIODevice::ReadOnly));
        QVERIFY(package.read(2) == "PK");

        const QByteArray target = QDir::cleanPath(path).toLocal8Bit();
        qsizetype placed = -1;
        for (qsizetype i = 0; i < calls.size(); ++i) {
            if (calls.at(i).name == "rename" && calls.at(i).to == target)
                placed = i;
        }
        QVERIFY2(placed >= 0, "the package was not renamed into place");
        const QByteArray from = calls.at(placed).path;
        bool flushed = false;
        for (qsizetype i = 0; i < placed; ++i)
            flushed = flushed || (calls.at(i).name == "fsync" && calls.at(i).path == from);
        QVERIFY2(flushed, from.constData());
    }
};

ORELO_TEST_MAIN(TestPluginPackage)
#include "tst_pluginpackage.moc"
