// "Is this still the file": a copy, a touch or a card reader's whole seconds keep a file; another
// content keeps it no longer, whatever its size and time say. What a session keeps of a file
// holds only while the file is as it was stamped.

#include "TestFiles.h"
#include "TestMain.h"

#include "models/FileIdentity.h"

#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(FileCheck)

namespace {

constexpr qint64 mebibyte = 1024 * 1024;

QByteArray noise(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char& c : bytes)
        c = char(random.generate() & 0xff);
    return bytes;
}

QDateTime modifiedOf(const QString& path)
{
    QFile file(path);
    return file.fileTime(QFileDevice::FileModificationTime);
}

bool setModified(const QString& path, const QDateTime& time)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime);
}

// Writes `bytes` over the file's own from `at` on, keeping its size.
void overwrite(const QString& path, qint64 at, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek(at));
    QCOMPARE(file.write(bytes), bytes.size());
}

ProbeResult probeOf(double duration, std::optional<QString> start, bool audio, bool video)
{
    ProbeResult probe;
    probe.duration = duration;
    probe.startTimecode = std::move(start);
    probe.hasAudio = audio;
    probe.hasVideo = video;
    return probe;
}

} // namespace

class TestFileIdentity : public QObject {
    Q_OBJECT

private slots:
    // What became of a file after its identity was taken, and whether it is still that file.
    void whatBecameOfTheFile_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("event");
        QTest::addColumn<FileCheck>("expected");
        QTest::addRow("left alone") << 2 * mebibyte << "" << FileCheck::same;
        QTest::addRow("copied over itself (new time)") << 2 * mebibyte << "copied" << FileCheck::same;
        QTest::addRow("touched") << 2 * mebibyte << "touched" << FileCheck::same;
        QTest::addRow("time cut to whole seconds") << 2 * mebibyte << "seconds" << FileCheck::same;
        QTest::addRow("another content, same size and time") << 2 * mebibyte << "replaced" << FileCheck::changed;
        QTest::addRow("a byte changed in the middle of a long file") << 5 * mebibyte << "middle" << FileCheck::changed;
        QTest::addRow("grown") << 2 * mebibyte << "grown" << FileCheck::changed;
        QTest::addRow("gone") << 2 * mebibyte << "gone" << FileCheck::missing;
    }
    void whatBecameOfTheFile()
    {
        QFETCH(qint64, size);
        QFETCH(QString, event);
        QFETCH(FileCheck, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("C0001.MOV"));
        TestFiles::write(path, noise(size, 1));
        // A time with milliseconds, as a camera card's file system keeps it.
        const QDateTime then = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
        QVERIFY(setModified(path, then));
        const FileIdentity kept = FileIdentity::of(path, std::nullopt);
        QVERIFY(!kept.fingerprint.isEmpty());

        if (event == QLatin1String("copied")) {
            const QString copy = dir.filePath(QStringLiteral("copy"));
            QVERIFY(QFile::copy(path, copy));
            QVERIFY(QFile::remove(path));
            QVERIFY(QFile::rename(copy, path));
            QVERIFY(setModified(path, QDateTime::currentDateTimeUtc()));
        } else if (event == QLatin1String("touched")) {
            QVERIFY(setModified(path, then.addSecs(3600)));
        } else if (event == QLatin1String("seconds")) {
            QVERIFY(setModified(path, QDateTime::fromSecsSinceEpoch(then.toSecsSinceEpoch(), Qt::UTC)));
        } else if (event == QLatin1String("replaced")) {
            QVERIFY(QFile::remove(path));
            TestFiles::write(path, noise(size, 2));
            QVERIFY(setModified(path, then));
        } else if (event == QLatin1String("middle")) {
            overwrite(path, size / 2, QByteArray("x"));
            QVERIFY(setModified(path, then));
        } else if (event == QLatin1String("grown")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            file.write("more");
        } else if (event == QLatin1String("gone")) {
            QVERIFY(QFile::remove(path));
        }
        QCOMPARE(modifiedOf(path).isValid(), event != QLatin1String("gone"));
        QCOMPARE(kept.check(), expected);
        // The same answer from the saved form, in a later session.
        const FileIdentity saved = FileIdentity::fromJson(JsonReader(kept.toJson()));
        QCOMPARE(saved, kept);
        QCOMPARE(saved.check(), expected);
    }

    // An identity kept before fingerprints were taken: its time must hold; and one that names no
    // size or content at all checks nothing.
    void withoutAFingerprint()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("talk.wav"));
        TestFiles::write(path, noise(1000, 3));
        FileIdentity kept = FileIdentity::of(path, std::nullopt);
        kept.fingerprint.clear();
        QCOMPARE(kept.check(), FileCheck::same);
        QVERIFY(setModified(path, QDateTime::currentDateTimeUtc().addSecs(60)));
        QCOMPARE(kept.check(), FileCheck::changed);

        FileIdentity nothing;
        nothing.path = path;
        QCOMPARE(nothing.check(), FileCheck::unchecked);
        // Kept as unchecked: placed, but a later change of it is still seen.
        FileIdentity placed = FileIdentity::of(path, std::nullopt);
        placed.unchecked = true;
        QCOMPARE(placed.check(), FileCheck::unchecked);
        TestFiles::write(path, noise(1000, 4));
        QCOMPARE(placed.check(), FileCheck::changed);
    }

    // The file's probe must agree with the one kept: its length, start and streams. The length a
    // run heard is the sound's, which may be shorter than the container (sound that starts late or
    // ends early): it tells nothing against the probe's length.
    void theProbeMustAgree_data()
    {
        QTest::addColumn<ProbeResult>("now");
        QTest::addColumn<double>("heard");
        QTest::addColumn<FileCheck>("expected");
        const std::optional<QString> start = QStringLiteral("01:00:00:00");
        QTest::addRow("the same") << probeOf(4, start, true, true) << 0.0 << FileCheck::same;
        QTest::addRow("longer") << probeOf(8, start, true, true) << 0.0 << FileCheck::changed;
        QTest::addRow("another start") << probeOf(4, QStringLiteral("16:00:00:00"), true, true) << 0.0 << FileCheck::changed;
        QTest::addRow("no sound now") << probeOf(4, start, false, true) << 0.0 << FileCheck::changed;
        QTest::addRow("heard as long") << probeOf(4, start, true, true) << 4.02 << FileCheck::same;
        QTest::addRow("heard shorter") << probeOf(4, start, true, true) << 3.5 << FileCheck::same;
        QTest::addRow("heard, no sound now") << probeOf(4, start, false, true) << 3.5 << FileCheck::changed;
    }
    void theProbeMustAgree()
    {
        QFETCH(ProbeResult, now);
        QFETCH(double, heard);
        QFETCH(FileCheck, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("C0001.MOV"));
        TestFiles::write(path, noise(1000, 5));
        FileIdentity kept = FileIdentity::of(path, probeOf(4, QStringLiteral("01:00:00:00"), true, true));
        kept.heard = heard;
        QCOMPARE(kept.check(now), expected);
        QCOMPARE(changedSince({kept}, path, now).has_value(), expected == FileCheck::changed);
    }

    // A write the file system's clock cannot tell apart from the one before leaves the stamp as
    // it was. Writes through a shared mapping of a page already written to show that: the stamp
    // moves at the first only. A file read moments after it was written is read again, then.
    void aRewriteWithinTheClocksTick()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("C0001.MOV"));
        const QByteArray first = noise(4096, 6);
        const QByteArray second = noise(4096, 7);
        TestFiles::write(path, first);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        uchar* mapped = file.map(0, first.size());
        QVERIFY(mapped);
        mapped[0] = uchar(first.at(0));
        const FileStamp before = FileStamp::of(path);
        const FileIdentity kept = FileIdentity::of(path, std::nullopt);
        QCOMPARE(contentFingerprint(path), kept.fingerprint);
        if (FileStamp::of(path).settled())
            QSKIP("the file was read too long after it was written to be still unsettled");

        std::copy(second.cbegin(), second.cend(), mapped);
        const QString other = dir.filePath(QStringLiteral("other"));
        TestFiles::write(other, second);
        QCOMPARE(FileStamp::of(path), before);
        QCOMPARE(contentFingerprint(path), contentFingerprint(other));
        QCOMPARE(kept.check(), FileCheck::changed);
    }

    // What a session keeps of a file answers only for the file as it was stamped, and only for
    // the latest files kept. (The files here were written long before the test: their stamps
    // are settled.)
    void keptWhileUnchanged()
    {
        QStringList paths;
        for (const char* name : {"empty_story.json", "lenient_index_forms.json", "prose_around_story.txt"})
            paths.append(QStringLiteral(ORELO_TEST_DATA_DIR "/story/") + QLatin1String(name));
        QList<FileStamp> stamps;
        for (const QString& path : std::as_const(paths)) {
            stamps.append(FileStamp::of(path));
            QVERIFY2(stamps.last().settled(), qPrintable(path + QStringLiteral(" was written just now")));
        }
        WhileUnchanged<QString> memory(2);
        for (const FileStamp& stamp : std::as_const(stamps))
            memory.keep(stamp, stamp.path);
        QCOMPARE(memory.find(stamps.at(0)), std::nullopt);
        QCOMPARE(memory.find(stamps.at(1)), std::optional<QString>(paths.at(1)));
        QCOMPARE(memory.find(stamps.at(2)), std::optional<QString>(paths.at(2)));

        // Kept again, the second is the latest: the third goes first now.
        memory.keep(stamps.at(1), QStringLiteral("again"));
        memory.keep(stamps.at(0), paths.at(0));
        QCOMPARE(memory.find(stamps.at(2)), std::nullopt);
        QCOMPARE(memory.find(stamps.at(1)), std::optional<QString>(QStringLiteral("again")));

        // Any field of the stamp that moved is another state of the file.
        for (std::int64_t FileStamp::*field :
             {&FileStamp::size, &FileStamp::modified, &FileStamp::changed, &FileStamp::inode, &FileStamp::device}) {
            FileStamp moved = stamps.at(1);
            ++(moved.*field);
            QCOMPARE(memory.find(moved), std::nullopt);
        }
        memory.forget(paths.at(1));
        QCOMPARE(memory.find(stamps.at(1)), std::nullopt);
        QCOMPARE(memory.find(stamps.at(0)), std::optional<QString>(paths.at(0)));
    }

    // A record that kept only the length heard (an older mine's layout) has nothing of the same
    // kind to compare with a probe: the file could not be checked, whatever its container says.
    void aHeardLengthAloneIsNotChecked()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("C0001.MOV"));
        TestFiles::write(path, noise(1000, 5));
        FileIdentity kept;
        kept.path = path;
        kept.heard = 3.5;
        for (const double container : {4.0, 3.5, 3.0})
            QCOMPARE(kept.check(probeOf(container, QStringLiteral("01:00:00:00"), true, true)), FileCheck::unchecked);
    }
};

ORELO_TEST_MAIN(TestFileIdentity)
#include "tst_fileidentity.moc"
