// Where a preview plays from: the run's recorded layout, else the files end to end in list order.
#include "TestMain.h"

#include "review/PreviewLocator.h"

#include <QJsonDocument>
#include <QTest>

#include <cmath>

using Target = PreviewLocator::Target;
Q_DECLARE_METATYPE(std::optional<PreviewLocator::Target>)

namespace {

QJsonObject probeCache(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

// A player that knows only the lengths it was given.
PreviewLocator::DurationProbe lengths(QHash<QString, double> known)
{
    return [known](const QString& path) -> std::optional<double> {
        if (known.contains(path))
            return known.value(path);
        return std::nullopt;
    };
}

} // namespace

class TestPreviewLocator : public QObject {
    Q_OBJECT

    // Recorded by the extraction: the camera file first, then the recorder file, then a 4 s insert,
    // whatever order and timecodes the list has.
    const MediaAxis m_recorded{{AxisFile{"/m/cam.mov", 0, 100}, AxisFile{"/m/rec.wav", 100, 160},
                                AxisFile{"/m/insert.mp4", 160, 164}}};
    const QStringList m_listed{"/m/rec.wav", "/m/insert.mp4", "/m/cam.mov"};

private slots:
    void recordedLayout_data()
    {
        QTest::addColumn<double>("time");
        QTest::addColumn<std::optional<Target>>("target");
        QTest::addRow("start") << 0.0 << std::optional<Target>(Target{"/m/cam.mov", 0});
        QTest::addRow("second file") << 130.5 << std::optional<Target>(Target{"/m/rec.wav", 30.5});
        QTest::addRow("file under 10 s still plays")
            << 161.0 << std::optional<Target>(Target{"/m/insert.mp4", 1});
        QTest::addRow("past the end plays the first file from the time")
            << 500.0 << std::optional<Target>(Target{"/m/cam.mov", 500});
        QTest::addRow("before zero") << -2.0 << std::optional<Target>(Target{"/m/cam.mov", -2});
    }
    void recordedLayout()
    {
        QFETCH(double, time);
        QFETCH(std::optional<Target>, target);
        // The probe cache's timecodes (rec.wav at 0, cam.mov at 3600) must not reorder the files.
        const QJsonObject cache = probeCache(R"({"rec.wav": {"duration": 60, "startTimecodeSeconds": 0},
                                                 "cam.mov": {"duration": 100, "startTimecodeSeconds": 3600},
                                                 "insert.mp4": {"duration": 4}})");
        const MediaAxis axis = PreviewLocator::axisFor(m_listed, m_recorded, cache, lengths({}));
        QCOMPARE(axis, m_recorded);
        QCOMPARE(PreviewLocator::locate(axis, time), target);
    }

    void layoutOfOtherFilesIsNotUsed()
    {
        const MediaAxis other{{AxisFile{"/elsewhere.wav", 0, 50}}};
        const QJsonObject cache = probeCache(R"({"rec.wav": {"duration": 60}, "insert.mp4": {"duration": 4},
                                                 "cam.mov": {"duration": 100}})");
        const MediaAxis axis = PreviewLocator::axisFor(m_listed, other, cache, lengths({}));
        QCOMPARE(axis.paths(), m_listed);
    }

    void endToEndWithoutLayout()
    {
        // List order, probed lengths, a short file included, timecodes ignored; a file the cache
        // lacks takes the player's length. A file neither knows ends the axis: the files after it
        // would otherwise play from its place.
        const QStringList listed{"/m/b.wav",       "/m/short.wav", "/m/a.mov",
                                 "/m/player.wav",  "/m/unknown.wav", "/m/after.wav"};
        const QJsonObject cache = probeCache(R"({"b.wav": {"duration": 20.5, "startTimecodeSeconds": 3600},
                                                 "short.wav": {"duration": 10},
                                                 "a.mov": {"duration": 30, "startTimecodeSeconds": 0},
                                                 "unknown.wav": {"duration": "long"},
                                                 "after.wav": {"duration": 40}})");
        const MediaAxis axis =
            PreviewLocator::axisFor(listed, std::nullopt, cache, lengths({{"/m/player.wav", 5}}));
        const MediaAxis expected{{AxisFile{"/m/b.wav", 0, 20.5}, AxisFile{"/m/short.wav", 20.5, 30.5},
                                  AxisFile{"/m/a.mov", 30.5, 60.5}, AxisFile{"/m/player.wav", 60.5, 65.5}}};
        QCOMPARE(axis, expected);
        QCOMPARE(PreviewLocator::locate(axis, 25.0), std::optional<Target>(Target{"/m/short.wav", 4.5}));
        QCOMPARE(PreviewLocator::locate(axis, 61.0), std::optional<Target>(Target{"/m/player.wav", 0.5}));
    }

    // Two cards' files of one name are two files: each takes the length kept under its own path.
    // An entry an older version kept under the bare name serves only a name no other file shares.
    void sameNamesOnTwoCards()
    {
        const QStringList listed{"/cards/A/C0001.MOV", "/cards/B/C0001.MOV", "/rec/ZOOM0001.WAV"};
        const QJsonObject cache = probeCache(R"({"/cards/A/C0001.MOV": {"duration": 12},
                                                 "/cards/B/C0001.MOV": {"duration": 30},
                                                 "C0001.MOV": {"duration": 99},
                                                 "ZOOM0001.WAV": {"duration": 60}})");
        const MediaAxis axis = PreviewLocator::axisFor(listed, std::nullopt, cache, lengths({}));
        const MediaAxis expected{{AxisFile{"/cards/A/C0001.MOV", 0, 12}, AxisFile{"/cards/B/C0001.MOV", 12, 42},
                                  AxisFile{"/rec/ZOOM0001.WAV", 42, 102}}};
        QCOMPARE(axis, expected);
        // Without path entries the shared name answers for neither card.
        const QJsonObject old = probeCache(R"({"C0001.MOV": {"duration": 12}})");
        QVERIFY(PreviewLocator::axisFor(listed, std::nullopt, old, lengths({})).isEmpty());
    }

    void nothingToPlay()
    {
        QVERIFY(PreviewLocator::axisFor({}, std::nullopt, {}, lengths({})).isEmpty());
        QVERIFY(PreviewLocator::axisFor({"/m/x.wav"}, std::nullopt, {}, lengths({})).isEmpty());
        QCOMPARE(PreviewLocator::locate(MediaAxis(), 3), std::nullopt);
        // Non-finite lengths never reach the axis.
        const QJsonObject cache = probeCache(R"({"x.wav": {"duration": 1e400}})");
        QVERIFY(PreviewLocator::axisFor({"/m/x.wav"}, std::nullopt, cache, lengths({})).isEmpty());
    }
};

ORELO_TEST_MAIN(TestPreviewLocator)
#include "tst_previewlocator.moc"
