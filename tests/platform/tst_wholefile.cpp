#include "FileSizeLimit.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "platform/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st{};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

nlink_t linksOf(const QString& path)
{
    struct stat st{};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_nlink;
}

// What a folder holds besides `except`: a failed write leaves no temporary file behind.
QStringList othersIn(const QString& folder, const QString& except)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.removeAll(except);
    return names;
}

enum class Place { symbolic, hard, dangling };

// What a flush saw: the file or folder it was asked of, what the file held then, and what the
// path being written held at that moment.
struct Flushed {
    QString path;
    bool folder = false;
    QByteArray held;
    QByteArray target;
};

// The stand-in for fsync: notes each call, and fails the flush of a file when told to.
struct FlushWatch {
    static inline QString target;
    static inline QList<Flushed> seen;
    static inline bool failFiles = false;

    static int flush(int fd)
    {
        Flushed f;
        f.path = QFileInfo(QStringLiteral("/proc/self/fd/") + QString::number(fd)).symLinkTarget();
        struct stat st{};
        ::fstat(fd, &st);
        f.folder = S_ISDIR(st.st_mode);
        if (!f.folder)
            f.held = TestFiles::read(f.path);
        f.target = TestFiles::read(target);
        seen.append(f);
        if (failFiles && !f.folder) {
            errno = EIO;
            return -1;
        }
        return ::fsync(fd);
    }
};

} // namespace

class WholeFileTest : public QObject {
    Q_OBJECT

private slots:
    void replacesTheOldFileWhole()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("story.json"));
        TestFiles::write(path, "old");
        QVERIFY(WholeFile::write(path, "the new text"));
        QCOMPARE(TestFiles::read(path), QByteArray("the new text"));
        QCOMPARE(othersIn(dir.path(), QStringLiteral("story.json")), QStringList());
    }

    // A disk that fills mid-write: the failure is reported with its cause and the old file is
    // kept as it was, with no part file beside it. Both shapes: a short write well under a page
    // (only flushed at the end by buffered writers) and one that streams in pieces.
    void aFullDiskKeepsTheOldFile_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("streamed");
        QTest::newRow("small, at once") << qsizetype(6000) << false;
        QTest::newRow("large, streamed") << qsizetype(3'000'000) << true;
    }
    void aFullDiskKeepsTheOldFile()
    {
        QFETCH(qsizetype, size);
        QFETCH(bool, streamed);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("project.json"));
        const QByteArray old(3000, 'o');
        TestFiles::write(path, old);
        const QByteArray text(size, 'n');
        Failable<> written = Failable<>::done();
        {
            const FileSizeLimit full(5000);
            if (streamed) {
                written = WholeFile::write(path, [&](QIODevice& out) {
                    for (qsizetype at = 0; at < text.size(); at += 65536) {
                        if (out.write(text.mid(at, 65536)) < 0)
                            return false;
                    }
                    return true;
                });
            } else {
                written = WholeFile::write(path, text);
            }
        }
        QVERIFY(!written);
        QVERIFY2(!written.reason().isEmpty(), "a failure says why");
        QCOMPARE(TestFiles::read(path), old);
        QCOMPARE(othersIn(dir.path(), QStringLiteral("project.json")), QStringList());
    }

    void aProducerThatFailsWritesNothing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("list.edl"));
        TestFiles::write(path, "old");
        QVERIFY(!WholeFile::write(path, [](QIODevice& out) { return out.write("half") == 4 && false; }));
        QCOMPARE(TestFiles::read(path), QByteArray("old"));
        QCOMPARE(othersIn(dir.path(), QStringLiteral("list.edl")), QStringList());
    }

    // Places no write can go, whoever runs it (root too): what stands there is left as it was, and
    // no part file is left beside it.
    void aPlaceThatCannotBeWrittenIsAFailure_data()
    {
        QTest::addColumn<bool>("fileForFolder"); // else a folder where the file should be
        QTest::newRow("a file where the folder should be") << true;
        QTest::newRow("a folder where the file should be") << false;
    }
    void aPlaceThatCannotBeWrittenIsAFailure()
    {
        QFETCH(bool, fileForFolder);
        QTemporaryDir dir;
        const QString standing = dir.filePath(QStringLiteral("project.json"));
        if (fileForFolder)
            TestFiles::write(standing, "me");
        else
            TestFiles::write(standing + QStringLiteral("/kept.txt"), "me");
        const QString path = fileForFolder ? standing + QStringLiteral("/project.json") : standing;
        const Failable<> written = WholeFile::write(path, "someone else");
        QVERIFY(!written);
        QVERIFY2(!written.reason().isEmpty(), "a failure says why");
        if (fileForFolder)
            QCOMPARE(TestFiles::read(standing), QByteArray("me"));
        else
            QCOMPARE(TestFiles::read(standing + QStringLiteral("/kept.txt")), QByteArray("me"));
        QCOMPARE(othersIn(dir.path(), QStringLiteral("project.json")), QStringList());
    }

    // The new content is on the disk before it takes the old file's place: flushed whole while the
    // old file still stands, then the folder's entry once it is renamed. A flush that fails (a disk
    // that reports a lost write only then) fails the write and keeps the old file.
    void theNewFileIsFlushedBeforeItTakesThePlace_data()
    {
        QTest::addColumn<bool>("flushFails");
        QTest::newRow("flushed") << false;
        QTest::newRow("the flush fails") << true;
    }
    void theNewFileIsFlushedBeforeItTakesThePlace()
    {
        QFETCH(bool, flushFails);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("story.json"));
        TestFiles::write(path, "old");
        FlushWatch::target = path;
        FlushWatch::seen.clear();
        FlushWatch::failFiles = flushFails;
        WholeFile::setFlush(&FlushWatch::flush);
        const Failable<> written = WholeFile::write(path, "the new text");
        WholeFile::setFlush(nullptr);

        QVERIFY(!FlushWatch::seen.isEmpty());
        const Flushed& file = FlushWatch::seen.first();
        QVERIFY(!file.folder);
        QCOMPARE(QFileInfo(file.path).absolutePath(), QFileInfo(dir.path()).canonicalFilePath());
        QVERIFY2(QFileInfo(file.path).fileName().startsWith(QStringLiteral(".story.json.")), qPrintable(file.path));
        QCOMPARE(file.held, QByteArray("the new text"));
        QCOMPARE(file.target, QByteArray("old"));
        if (flushFails) {
            QVERIFY(!written);
            QVERIFY2(written.reason().contains(QString::fromLocal8Bit(std::strerror(EIO))), qPrintable(written.reason()));
            QCOMPARE(FlushWatch::seen.size(), 1);
            QCOMPARE(TestFiles::read(path), QByteArray("old"));
        } else {
            QVERIFY(written);
            QCOMPARE(FlushWatch::seen.size(), 2);
            QVERIFY(FlushWatch::seen.last().folder);
            QCOMPARE(FlushWatch::seen.last().path, QFileInfo(dir.path()).canonicalFilePath());
            QCOMPARE(FlushWatch::seen.last().target, QByteArray("the new text"));
        }
        QCOMPARE(othersIn(dir.path(), QStringLiteral("story.json")), QStringList());
    }

    void permissions()
    {
        QTemporaryDir dir;
        const QString kept = dir.filePath(QStringLiteral("kept"));
        TestFiles::write(kept, "old");
        QFile::setPermissions(kept, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
        QVERIFY(WholeFile::write(kept, "new"));
        QCOMPARE(modeOf(kept), mode_t(0640));

        // A secret is the owner's alone, whatever the file before it allowed.
        const QString token = dir.filePath(QStringLiteral("token.json"));
        TestFiles::write(token, "old");
        QFile::setPermissions(token, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        QVERIFY(WholeFile::write(token, "secret", WholeFile::Access::Private));
        QCOMPARE(modeOf(token), mode_t(0600));
    }

    // A link in a place the program writes is replaced by the new file; what it pointed at,
    // outside, is never touched. The same for files written over in place.
    void linksAreReplacedNotWrittenThrough_data()
    {
        QTest::addColumn<Place>("place");
        QTest::addColumn<bool>("inPlace");
        for (const bool inPlace : {false, true}) {
            const char* how = inPlace ? "in place" : "whole";
            QTest::addRow("symbolic link, %s", how) << Place::symbolic << inPlace;
            QTest::addRow("hard link, %s", how) << Place::hard << inPlace;
            QTest::addRow("dangling link, %s", how) << Place::dangling << inPlace;
        }
    }
    void linksAreReplacedNotWrittenThrough()
    {
        QFETCH(Place, place);
        QFETCH(bool, inPlace);
        QTemporaryDir outside;
        QTemporaryDir cache;
        const QString target = outside.filePath(QStringLiteral("interview.wav"));
        const QString path = cache.filePath(QStringLiteral("chunk_001.wav"));
        const QByteArray original("the editor's own recording");
        if (place != Place::dangling)
            TestFiles::write(target, original);
        if (place == Place::hard)
            QCOMPARE(::link(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
        else
            QVERIFY(QFile::link(target, path));

        if (inPlace) {
            QFile file(path);
            QVERIFY(WholeFile::openOwn(file));
            QCOMPARE(file.write("chunk"), qint64(5));
            QVERIFY(file.resize(5));
            file.close();
        } else {
            QVERIFY(WholeFile::write(path, "chunk"));
        }
        QCOMPARE(TestFiles::read(path), QByteArray("chunk"));
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(linksOf(path), nlink_t(1));
        if (place == Place::dangling)
            QVERIFY(!QFileInfo::exists(target));
        else
            QCOMPARE(TestFiles::read(target), original);
    }

    void openOwnKeepsItsOwnFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("chunk_000.wav"));
        TestFiles::write(path, "0123456789");
        struct stat before{};
        ::stat(QFile::encodeName(path).constData(), &before);
        QFile file(path);
        QVERIFY(WholeFile::openOwn(file));
        QCOMPARE(file.write("ab"), qint64(2));
        file.close();
        struct stat after{};
        ::stat(QFile::encodeName(path).constData(), &after);
        // Written over where it lies, not made anew.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(TestFiles::read(path), QByteArray("ab23456789"));
    }
};

ORELO_TEST_MAIN(WholeFileTest)
#include "tst_wholefile.moc"
