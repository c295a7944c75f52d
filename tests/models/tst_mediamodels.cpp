/*
 * Media records are sent through JSON in both directions, broken JSON is checked for an error that
 * names the field at fault, and dropped files are checked for identity, name and size text. The
 * round trips share their table columns and their comparison with other record tests through
 * RecordTest, so the slots here only supply rows. The failure rows choose between two decoders
 * with a flag. The size text is tested twice: first as plain arithmetic on a byte count, then
 * through real files in a temporary directory.
 */
#include "RecordTest.h"
#include "TestMain.h"

#include "models/MediaModels.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace RecordTest;

// Qt Test runs each private slot as a test. A slot ending in _data fills a table first, and the
// slot of the same name then runs once per row. The class has no data members, so no test depends
// on what another left behind.
class TestMediaModels : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        // The columns must exist before the first row is added.
        roundTripColumns();
        // The record is filled by position, so a field added or moved in the middle of ProbeResult
        // shifts every value after it and these rows must follow.
        addRoundTrip("probe with every field",
                     ProbeResult{QStringLiteral("/m/A001.mov"), QStringLiteral("A001.mov"), 93.52,
                                 QStringLiteral("01:00:00:00"), 3600.0, 48000, 23.976, QStringLiteral("pcm_s24le"), true,
                                 true, 2, 24, 172801234, 48000},
                     R"({"path":"/m/A001.mov","filename":"A001.mov","duration":93.52,"startTimecode":"01:00:00:00",
                         "startTimecodeSeconds":3600,"sampleRate":48000,"fps":23.976,"codec":"pcm_s24le",
                         "hasVideo":true,"hasAudio":true,"channels":2,"bitDepth":24,"timeReference":172801234,
                         "timeReferenceRate":48000})");
        // Only empty optionals lose their key. A duration of 0 and the two false flags are real
        // values and are still written.
        addRoundTrip("probe leaves absent fields out",
                     ProbeResult{QStringLiteral("/m/x.wav"), QStringLiteral("x.wav"), 0, std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt, std::nullopt, false, false, std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt},
                     R"({"path":"/m/x.wav","filename":"x.wav","duration":0,"hasVideo":false,"hasAudio":false})");
        addRoundTrip("media file",
                     MediaFileInfo{QStringLiteral("/m/a.mov"), QStringLiteral("a.mov"), 12.5,
                                   QStringLiteral("10:00:00:00"), 25, true, false, QStringLiteral("h264")},
                     R"({"path":"/m/a.mov","filename":"a.mov","duration":12.5,"startTimecode":"10:00:00:00","fps":25,
                         "hasVideo":true,"hasAudio":false,"codec":"h264"})");
        // The {} keeps the default of the one member between codec and timeReference. The sample
        // count is above 2147483647, so it would not fit a signed 32-bit integer; at 96000 samples
        // a second, 3456046783 is about 36000.49 seconds, just after ten in the morning.
        addRoundTrip("a recorder's file keeps its time of day in samples",
                     MediaFileInfo{QStringLiteral("/m/ZOOM0001.WAV"), QStringLiteral("ZOOM0001.WAV"), 60, std::nullopt, 24,
                                   false, true, QStringLiteral("pcm_s24le"), {}, 3456046783, 96000},
                     R"({"path":"/m/ZOOM0001.WAV","filename":"ZOOM0001.WAV","duration":60,"fps":24,"hasVideo":false,
                         "hasAudio":true,"codec":"pcm_s24le","timeReference":3456046783,"timeReferenceRate":96000})");
        // Fields not named here keep their defaults, yet they are written out: the expected JSON
        // holds fps 24, hasVideo false and hasAudio true.
        addRoundTrip("media file with defaults",
                     MediaFileInfo{.path = QStringLiteral("/m/b.wav"), .filename = QStringLiteral("b.wav"),
                                   .duration = 4, .startTimecode = std::nullopt, .codec = std::nullopt},
                     R"({"path":"/m/b.wav","filename":"b.wav","duration":4,"fps":24,"hasVideo":false,
                         "hasAudio":true})");
    }
    void roundTrip() { checkRoundTrip(); }

    void probeNullsReadAsAbsent()
    {
        // A null has to read the same as a missing key for each optional field. The "format" key
        // belongs to no field and must be passed over without an error.
        const ProbeResult p = ProbeResult::fromJson(JsonReader(object(
            R"({"path":"/a","filename":"a","duration":1,"startTimecode":null,"startTimecodeSeconds":null,
                "sampleRate":null,"fps":null,"codec":null,"hasVideo":false,"hasAudio":true,"channels":null,
                "bitDepth":null,"format":"wav"})")));
        QCOMPARE(p.startTimecode, std::nullopt);
        QCOMPARE(p.sampleRate, std::nullopt);
        QCOMPARE(p.fps, std::nullopt);
        QCOMPARE(p.bitDepth, std::nullopt);
        QCOMPARE(p.hasAudio, true);
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("mediaFile"); // else a probe result
        // The name of the field at fault, which the error message must begin with.
        QTest::addColumn<QString>("where");
        QTest::addRow("probe without hasAudio")
            << QByteArray(R"({"path":"/a","filename":"a","duration":1,"hasVideo":false})") << false
            << QStringLiteral("hasAudio");
        // Text that looks like a number is not converted; the type itself must match.
        QTest::addRow("probe sample rate as text")
            << QByteArray(R"({"path":"/a","filename":"a","duration":1,"hasVideo":false,"hasAudio":true,
                             "sampleRate":"48000"})")
            << false << QStringLiteral("sampleRate");
        QTest::addRow("probe fractional channels")
            << QByteArray(R"({"path":"/a","filename":"a","duration":1,"hasVideo":false,"hasAudio":true,
                             "channels":1.5})")
            << false << QStringLiteral("channels");
        // The struct has a default of 24 for fps, but reading does not fall back on it: the key is
        // required.
        QTest::addRow("media file without fps")
            << QByteArray(R"({"path":"/a","filename":"a","duration":1,"hasVideo":false,"hasAudio":true})") << true
            << QStringLiteral("fps");
        // A 0 is not accepted as false.
        QTest::addRow("media file hasVideo as number")
            << QByteArray(R"({"path":"/a","filename":"a","duration":1,"fps":24,"hasVideo":0,"hasAudio":true})")
            << true << QStringLiteral("hasVideo");
        // An optional field may be absent or null, but a value of the wrong type is still an
        // error.
        QTest::addRow("media file codec of the wrong type")
            << QByteArray(R"({"path":"/a","filename":"a","duration":1,"fps":24,"hasVideo":false,"hasAudio":true,
                             "codec":[]})")
            << true << QStringLiteral("codec");
    }
    void failures()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, mediaFile);
        QFETCH(QString, where);
        try {
            // Parsing sits inside the try as well, so a row with malformed JSON would land in the
            // catch and fail on the message, not pass by accident.
            const JsonReader reader = JsonReader::fromBytes(json);
            if (mediaFile)
                (void)MediaFileInfo::fromJson(reader);
            else
                (void)ProbeResult::fromJson(reader);
            // Reached only when decoding did not throw, which means that the bad input was
            // accepted.
            QFAIL("decoded");
        } catch (const JsonError& e) {
            // The colon is part of the comparison so that a longer field name beginning with the
            // same letters can't match.
            QVERIFY2(e.message().startsWith(where + QLatin1Char(':')), qPrintable(e.message()));
        }
    }

    void mediaFileDefaults()
    {
        // fps, hasVideo and hasAudio are deliberately left unnamed, because their defaults are
        // what is checked.
        const MediaFileInfo m{.path = QStringLiteral("/a.mov"), .filename = QStringLiteral("a.mov"), .duration = 1,
                              .startTimecode = QStringLiteral("00:00:10:00"), .codec = QStringLiteral("aac")};
        QCOMPARE(m.fps, 24.0);
        QCOMPARE(m.hasVideo, false);
        QCOMPARE(m.hasAudio, true);
    }

    void sourceModes()
    {
        QCOMPARE(rawValue(SourceMode::files), QStringLiteral("files"));
        QCOMPARE(rawValue(SourceMode::resolve), QStringLiteral("resolve"));
        QCOMPARE(sourceModeFromRawValue(QStringLiteral("files")), std::optional(SourceMode::files));
        QCOMPARE(sourceModeFromRawValue(QStringLiteral("resolve")), std::optional(SourceMode::resolve));
        // The lookup is case-sensitive and gives nothing for an unknown text instead of falling
        // back to a mode.
        QCOMPARE(sourceModeFromRawValue(QStringLiteral("Files")), std::nullopt);
    }

    void droppedFileIdentity()
    {
        const QUrl url = QUrl::fromLocalFile(QStringLiteral("/media/take 1.mov"));
        // Identity comes from the object, not from the URL: the same file dropped twice makes two
        // entries with different ids.
        const DroppedFile a(url);
        const DroppedFile b(url);
        QVERIFY(a.id != b.id);
        QCOMPARE(a.isProbing, false);
        QVERIFY(!a.probeResult.has_value());
        QCOMPARE(a.filename(), QStringLiteral("take 1.mov"));
        const DroppedFile copy = a; // a copy is the same entry
        QCOMPARE(copy.id, a.id);
    }

    // Units are decimal, with steps of 1000. Bytes and KB are shown whole, MB and GB with one
    // decimal. The unit is chosen from the raw byte count before rounding, which is why 999999
    // reads "1000 KB" and not "1.0 MB".
    void formatSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // The macro gives the literal the 64-bit type of the column; Qt Test rejects a row whose
        // value has another type than its column.
        QTest::addRow("0") << Q_INT64_C(0) << "0 B";
        QTest::addRow("999") << Q_INT64_C(999) << "999 B";
        QTest::addRow("1000") << Q_INT64_C(1000) << "1 KB";
        // 1499 / 1000 = 1.499, which rounds to 1.
        QTest::addRow("1499") << Q_INT64_C(1499) << "1 KB";
        QTest::addRow("999 999 still below a megabyte") << Q_INT64_C(999999) << "1000 KB";
        QTest::addRow("1 000 000") << Q_INT64_C(1000000) << "1.0 MB";
        QTest::addRow("1 500 000") << Q_INT64_C(1500000) << "1.5 MB";
        // The same rule one unit up: 999.999999 MB rounds to 1000.0 but stays in MB, as the count
        // is still below a thousand million.
        QTest::addRow("999 999 999") << Q_INT64_C(999999999) << "1000.0 MB";
        QTest::addRow("1 000 000 000") << Q_INT64_C(1000000000) << "1.0 GB";
        QTest::addRow("1 234 567 890") << Q_INT64_C(1234567890) << "1.2 GB";
        QTest::addRow("2 500 000 000") << Q_INT64_C(2500000000) << "2.5 GB";
    }
    void formatSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(DroppedFile::formatSize(bytes), text);
    }

    // The size is read from the file system at each call: real files, sparse where large.
    void formattedSizeOfRealFiles_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addRow("empty") << Q_INT64_C(0) << "0 B";
        QTest::addRow("999") << Q_INT64_C(999) << "999 B";
        QTest::addRow("999 999") << Q_INT64_C(999999) << "1000 KB";
        QTest::addRow("1 500 000") << Q_INT64_C(1500000) << "1.5 MB";
        QTest::addRow("2 500 000 000") << Q_INT64_C(2500000000) << "2.5 GB";
    }
    void formattedSizeOfRealFiles()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        // The directory and whatever is in it are deleted when this goes out of scope, also when a
        // check fails and returns early.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("clip.wav"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Setting the length writes no content, so the largest row doesn't need to push 2.5 GB
        // through the test.
        QVERIFY(file.resize(bytes));
        // Closed before going on, because the file is later resized and removed by its path, and
        // Windows may refuse that while a handle is open.
        file.close();
        const DroppedFile dropped(QUrl::fromLocalFile(path));
        QCOMPARE(dropped.fileSize(), bytes);
        QCOMPARE(dropped.formattedSize(), text);

        // Read anew: the file grows, then goes away.
        QVERIFY(QFile::resize(path, 1000));
        QCOMPARE(dropped.formattedSize(), QStringLiteral("1 KB"));
        QVERIFY(QFile::remove(path));
        // A file that has gone gives size 0 rather than an error or the last size seen.
        QCOMPARE(dropped.fileSize(), 0);
        QCOMPARE(dropped.formattedSize(), QStringLiteral("0 B"));
    }

    void nonFileUrlShowsZero()
    {
        // A URL that names no local file has no size to read and shows the same text as a missing
        // or empty file.
        QCOMPARE(DroppedFile(QUrl(QStringLiteral("https://example.invalid/a.mov"))).formattedSize(),
                 QStringLiteral("0 B"));
    }
};

ORELO_TEST_MAIN(TestMediaModels)
#include "tst_mediamodels.moc"
