// Where a preview plays from: the run's recorded layout, else the files end to end in list order.
#include "TestMain.h"

#include "review/PreviewLocator.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <utility>

using Target = PreviewLocator::Target;
Q_DECLARE_METATYPE(std::optional<PreviewLocator::Target>)

namespace {

// The probe cache's records: each key with a file of sound of that length, kept under `key`
// (a full path, or a bare name as an older version kept it, then naming no path).
QMap<QString, ProbeResult> probeCache(const QList<std::pair<QString, double>>& lengths)
{
    QMap<QString, ProbeResult> probes;
    for (const auto& [key, length] : lengths) {
        ProbeResult probe;
        probe.path = key.startsWith(u'/') ? key : QString();
        probe.filename = key.section(u'/', -1);
        probe.duration = length;
        probe.hasAudio = true;
        probes.insert(key, probe);
    }
    return probes;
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
        QMap<QString, ProbeResult> cache = probeCache({{"rec.wav", 60}, {"cam.mov", 100}, {"insert.mp4", 4}});
        cache["rec.wav"].startTimecodeSeconds = 0;
        cache["cam.mov"].startTimecodeSeconds = 3600;
        const MediaAxis axis = PreviewLocator::axisFor(m_listed, m_recorded, cache, lengths({}));
        QCOMPARE(axis, m_recorded);
        QCOMPARE(PreviewLocator::locate(axis, time), target);
    }

    void layoutOfOtherFilesIsNotUsed()
    {
        const MediaAxis other{{AxisFile{"/elsewhere.wav", 0, 50}}};
        const auto cache = probeCache({{"rec.wav", 60}, {"insert.mp4", 4}, {"cam.mov", 100}});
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
        QMap<QString, ProbeResult> cache =
            probeCache({{"b.wav", 20.5}, {"short.wav", 10}, {"a.mov", 30}, {"after.wav", 40}});
        cache["b.wav"].startTimecodeSeconds = 3600;
        cache["a.mov"].startTimecodeSeconds = 0;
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
        const auto cache = probeCache({{"/cards/A/C0001.MOV", 12}, {"/cards/B/C0001.MOV", 30}, {"C0001.MOV", 99},
                                       {"ZOOM0001.WAV", 60}});
        const MediaAxis axis = PreviewLocator::axisFor(listed, std::nullopt, cache, lengths({}));
        const MediaAxis expected{{AxisFile{"/cards/A/C0001.MOV", 0, 12}, AxisFile{"/cards/B/C0001.MOV", 12, 42},
                                  AxisFile{"/rec/ZOOM0001.WAV", 42, 102}}};
        QCOMPARE(axis, expected);
        // Without path entries the shared name answers for neither card.
        const auto old = probeCache({{"C0001.MOV", 12}});
        QVERIFY(PreviewLocator::axisFor(listed, std::nullopt, old, lengths({})).isEmpty());
    }

    // A moment not tied to its file plays from the file the lists cut it from, the one that holds
    // most of it, at its part's start on that file's own clock; one no file holds plays as its
    // start does.
    void momentPlaysFromTheFileThatHoldsMostOfIt_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<std::optional<Target>>("target");
        QTest::addRow("inside one file") << 10.0 << 20.0 << std::optional<Target>(Target{"/m/cam.mov", 10});
        QTest::addRow("just before a join, mostly after it")
            << 99.5 << 110.0 << std::optional<Target>(Target{"/m/rec.wav", 0.4});
        QTest::addRow("over a join, mostly before it") << 95.0 << 100.5 << std::optional<Target>(Target{"/m/cam.mov", 95});
        QTest::addRow("no length") << 130.0 << 130.0 << std::optional<Target>(Target{"/m/rec.wav", 30.4});
    }
    void momentPlaysFromTheFileThatHoldsMostOfIt()
    {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(std::optional<Target>, target);
        // The recorder's sound begins 0.4 s into its own clock.
        const MediaAxis axis{{AxisFile{"/m/cam.mov", 0, 100, 0.0}, AxisFile{"/m/rec.wav", 100, 160, 0.4}}};
        QCOMPARE(PreviewLocator::locateMoment(axis, start, end), target);
    }

    void nothingToPlay()
    {
        QVERIFY(PreviewLocator::axisFor({}, std::nullopt, {}, lengths({})).isEmpty());
        QVERIFY(PreviewLocator::axisFor({"/m/x.wav"}, std::nullopt, {}, lengths({})).isEmpty());
        QCOMPARE(PreviewLocator::locate(MediaAxis(), 3), std::nullopt);
        // Non-finite lengths never reach the axis.
        const auto cache = probeCache({{"x.wav", std::numeric_limits<double>::infinity()}});
        QVERIFY(PreviewLocator::axisFor({"/m/x.wav"}, std::nullopt, cache, lengths({})).isEmpty());
    }
};

ORELO_TEST_MAIN(TestPreviewLocator)
#include "tst_previewlocator.moc"
