/*
 * Checks the record made for each file of a story: its length, its rate and the reason, if there
 * is one, why it cannot be cut. Each row describes files by their state and names the use, an edit
 * list or a build. The test turns that state into files in a temporary folder, a probe map and a
 * list of recorded identities, then compares the records with the expected ones position by
 * position. The two uses differ for a probed file that is gone: an edit list refuses it, a build
 * does not.
 */
#include "TestFiles.h"
#include "TestMain.h"

#include "resolve/MediaRecords.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// One file of a story: where it lies (relative to a fresh folder), whether it is there, how its
// probe is kept (under its full path, under its name as older caches kept it, or not at all) and
// whether it was rewritten after the mine recorded it.
struct File {
    QString path;
    bool onDisk = true;
    // A name key holds one probe per file name, so files of the same name in two folders need path
    // keys to stay apart.
    enum class Probe { byPath, byName, none } probe = Probe::byPath;
    double duration = 10;
    std::optional<double> fps = 25;
    bool rewritten = false;
};

// What the record of each file must say; `unavailable` "*" takes any reason.
struct Record {
    double duration;
    // 0 when the probe gave no rate or there is no probe.
    double fps;
    // Empty when the file can be cut.
    QString unavailable;
};

} // namespace

Q_DECLARE_METATYPE(QList<File>)
Q_DECLARE_METATYPE(QList<Record>)
Q_DECLARE_METATYPE(MediaRecords::For)

class TestMediaRecords : public QObject {
    Q_OBJECT
private slots:
    void recordsOfAStory_data()
    {
        using Probe = File::Probe;
        using For = MediaRecords::For;
        QTest::addColumn<QList<File>>("files");
        QTest::addColumn<For>("use");
        QTest::addColumn<QList<Record>>("records");

        QTest::newRow("probed files are cut as their probes say, in the story's order")
            << QList<File>{{"b.mov", true, Probe::byPath, 12.5, 25}, {"a.mov", true, Probe::byPath, 30, 29.97}}
            << For::editList << QList<Record>{{12.5, 25, ""}, {30, 29.97, ""}};
        QTest::newRow("a recording without a rate of its own takes the sequence's")
            << QList<File>{{"ZOOM0001.WAV", true, Probe::byPath, 60, std::nullopt}} << For::editList
            << QList<Record>{{60, 0, ""}};
        // Lengths and rates both differ, so a lookup by name alone would show up as one card's
        // values on both records.
        QTest::newRow("two cards' C0001.MOV each keep their own probe")
            << QList<File>{{"cardA/C0001.MOV", true, Probe::byPath, 8, 25}, {"cardB/C0001.MOV", true, Probe::byPath, 95, 50}}
            << For::editList << QList<Record>{{8, 25, ""}, {95, 50, ""}};
        QTest::newRow("an older cache keyed by file name still answers")
            << QList<File>{{"clip.mov", true, Probe::byName, 42, 24}} << For::editList << QList<Record>{{42, 24, ""}};
        // The reason does not wipe the probe: length and rate are still reported beside it.
        QTest::newRow("a file gone is missing for an edit list, with its probed length")
            << QList<File>{{"gone.mov", false, Probe::byPath, 20, 25}} << For::editList
            << QList<Record>{{20, 25, "is missing"}};
        QTest::newRow("a file gone is still cut by a build, from the pool's clip")
            << QList<File>{{"gone.mov", false, Probe::byPath, 20, 25}} << For::build << QList<Record>{{20, 25, ""}};
        // Without a probe, length and rate are 0, and the reason differs from that of a missing
        // file because this one is on disk.
        QTest::newRow("a file on disk that could not be probed is cut nowhere")
            << QList<File>{{"broken.mov", true, Probe::none}} << For::build << QList<Record>{{0, 0, "could not be read"}};
        QTest::newRow("a file gone and never probed is missing for a build too")
            << QList<File>{{"never.mov", false, Probe::none}} << For::build << QList<Record>{{0, 0, "is missing"}};
        // The second file is untouched and must stay usable, so one changed file does not block
        // the rest of the story.
        QTest::newRow("a file rewritten since the mine was made is not cut by an edit list")
            << QList<File>{{"take.mov", true, Probe::byPath, 10, 25, true}, {"other.mov", true, Probe::byPath, 5, 25}}
            << For::editList << QList<Record>{{10, 25, "*"}, {5, 25, ""}};
        QTest::newRow("a file rewritten since the mine was made is not cut by a build")
            << QList<File>{{"take.mov", true, Probe::byPath, 10, 25, true}} << For::build << QList<Record>{{10, 25, "*"}};
    }

    void recordsOfAStory()
    {
        QFETCH(QList<File>, files);
        QFETCH(MediaRecords::For, use);
        QFETCH(QList<Record>, records);

        QTemporaryDir dir;
        QStringList paths;
        QMap<QString, ProbeResult> probes;
        QList<FileIdentity> identities;
        for (const File& file : files) {
            const QString path = dir.filePath(file.path);
            paths.append(path);
            // The content is not real media, so the probes below are filled in by hand. A missing
            // file is simply never written.
            if (file.onDisk)
                QVERIFY(TestFiles::tryWrite(path, "frames"));
            ProbeResult probe;
            probe.path = path;
            probe.filename = QFileInfo(path).fileName();
            probe.duration = file.duration;
            probe.fps = file.fps;
            probe.hasAudio = true;
            // With Probe::none neither branch runs, and the map has no entry for the file.
            if (file.probe == File::Probe::byPath)
                probes.insert(path, probe);
            else if (file.probe == File::Probe::byName)
                probes.insert(probe.filename, probe);
            // Taken after the file is written, so that it describes the file as it now lies on
            // disk.
            FileIdentity identity = FileIdentity::of(path, probe);
            // Changing the recorded size, not the file, is enough to make the two disagree as they
            // would after a rewrite.
            if (file.rewritten)
                identity.size += 1;
            identities.append(identity);
        }

        const QList<MediaFileInfo> made = MediaRecords::of(paths, probes, identities, use);
        // QCOMPARE leaves the test on a mismatch, so the loop below can index both lists with the
        // same i.
        QCOMPARE(made.size(), records.size());
        for (qsizetype i = 0; i < made.size(); ++i) {
            const QString at = files[i].path + QStringLiteral(": ");
            QCOMPARE(made[i].path, paths[i]);
            QCOMPARE(made[i].filename, QFileInfo(paths[i]).fileName());
            // qFuzzyCompare works relative to its operands and is of no use near 0. Adding 1 to
            // both sides keeps the expected zeros comparable.
            QVERIFY2(qFuzzyCompare(made[i].duration + 1, records[i].duration + 1), qPrintable(at + QString::number(made[i].duration)));
            QVERIFY2(qFuzzyCompare(made[i].fps + 1, records[i].fps + 1), qPrintable(at + QString::number(made[i].fps)));
            if (records[i].unavailable == QLatin1String("*"))
                QVERIFY2(!made[i].unavailable.isEmpty(), qPrintable(at + QStringLiteral("cut although rewritten")));
            else
                QCOMPARE(made[i].unavailable, records[i].unavailable);
        }
    }
};

ORELO_TEST_MAIN(TestMediaRecords)
#include "tst_mediarecords.moc"
