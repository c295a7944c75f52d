// One story, every output: the EDL, the FCPXML, the FCP7 XML, the Resolve build (its script run by
// python3 against the fake Resolve module) and the build's SRT, each read back, must put every
// segment and every caption on the same frames, and no segment more than half a frame from its
// place in the story.
#include "pipeline/ExportFolder.h"
#include "pipeline/LocalPipeline.h"
#include "platform/Paths.h"
#include "resolve/EDLExporter.h"
#include "resolve/FCPXMLExporter.h"
#include "resolve/PremiereXMLExporter.h"

#include "CoroTest.h"
#include "FakeResolve.h"
#include "SrtCheck.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QXmlStreamReader>

#include <cmath>

namespace {

// One row of the table: a rate as an exact fraction and the label programs write for it.
struct Rate {
    qint64 numerator = 24;
    qint64 denominator = 1;
    double label = 24;

    [[nodiscard]] double fps() const { return double(numerator) / double(denominator); }
    [[nodiscard]] qint64 nominal() const { return std::llround(fps()); }
    [[nodiscard]] qint64 nearest(double seconds) const { return qint64(std::floor(seconds * fps() + 0.5)); }
};

// Where one output put one segment.
struct Placed {
    QString file;
    qint64 sourceIn = 0; // frames from the file's first frame
    qint64 length = 0;
    qint64 recordIn = 0;

    friend bool operator==(const Placed&, const Placed&) = default;
};

QString describe(const QList<Placed>& list, qsizetype i)
{
    if (i >= list.size())
        return QStringLiteral("(none)");
    const Placed& p = list[i];
    return QStringLiteral("%1 in %2 len %3 at %4").arg(p.file).arg(p.sourceIn).arg(p.length).arg(p.recordIn);
}

using Captions = QList<std::pair<qint64, qint64>>; // sequence frames, out exclusive

struct Story {
    QList<MediaFileInfo> files;
    MediaAxis axis;
    QList<StorySegment> segments;
    QList<Subtitle> subtitles; // on the media axis
    QJsonArray words;          // the word-timing cache
    QList<double> placedLengths; // seconds of each segment inside its file
};

// Files of lengths that are no whole number of frames, end to end; segments spread over them with
// lengths between frames; one caption per segment, timed by its words.
Story makeStory(int segmentCount, int fileCount, bool timecodes, bool clamped, bool captions)
{
    Story story;
    QStringList paths;
    QList<double> durations;
    for (int i = 0; i < fileCount; ++i) {
        MediaFileInfo file;
        // Names no reel can spell, so each file's reel must be its own.
        file.path = QStringLiteral("/media/shoot/%1 %2.mov").arg(QString::fromUtf8(i % 2 ? "取材" : "интервью")).arg(i);
        file.filename = file.path.section(u'/', -1);
        // Room for each of its segments at a place of its own.
        file.duration = 30 + 3.37 * i + 0.013 + 5.0 * (segmentCount / fileCount);
        file.hasVideo = true;
        if (timecodes) // the first file runs across midnight
            file.startTimecode = i == 0 ? QStringLiteral("23:59:50:00") : QStringLiteral("10:%1:00:07").arg(i % 60, 2, 10, QChar(u'0'));
        story.files.append(file);
        paths.append(file.path);
        durations.append(file.duration);
    }
    story.axis = MediaAxis::endToEnd(paths, durations);
    for (int k = 0; k < segmentCount; ++k) {
        const AxisFile& file = story.axis.files()[k % fileCount];
        const double length = 0.83 + std::fmod(k * 1.37, 3.1);
        double start = file.start + 0.37 + 5.0 * (k / fileCount) + std::fmod(k * 0.013, 0.1);
        double end = start + length;
        if (clamped && k == 1) { // runs past its file's end, which holds most of it: cut to the 0.61 s inside
            start = file.end - 0.61;
            end = file.end + 0.4;
        }
        StorySegment segment;
        segment.index = 1000 + k;
        segment.startTime = start;
        segment.endTime = end;
        segment.sourceClip = k == 2 ? QStringLiteral("mislabelled.wav") : file.filename();
        segment.transcript = QStringLiteral("said %1").arg(k);
        segment.chapter = QStringLiteral("Chapter %1").arg(k / 5);
        const double inside = std::min(end, file.end) - start;
        story.placedLengths.append(inside);
        if (captions) {
            segment.translation = QStringLiteral("one two three");
            const double a = 0.21 + (k % 3) * 0.1;
            const double b = a + 0.5 + (k % 5) * 0.13;
            story.subtitles.append(Subtitle{start + a, start + b, segment.translation});
            QJsonArray list;
            const QList<std::tuple<QString, double, double>> spoken{
                {QStringLiteral("one"), a, a + 0.1}, {QStringLiteral("two"), a + 0.15, a + 0.25}, {QStringLiteral("three"), a + 0.3, b}};
            for (const auto& [word, from, to] : spoken)
                list.append(QJsonObject{{QStringLiteral("word"), word}, {QStringLiteral("start"), from}, {QStringLiteral("end"), to}});
            story.words.append(QJsonObject{{QStringLiteral("segmentIndex"), segment.index}, {QStringLiteral("words"), list}});
        }
        story.segments.append(segment);
    }
    return story;
}

qint64 timecodeFrames(const QString& text, qint64 nominal)
{
    const QStringList f = text.split(QRegularExpression(QStringLiteral("[:;]")));
    return ((f[0].toLongLong() * 60 + f[1].toLongLong()) * 60 + f[2].toLongLong()) * nominal + f[3].toLongLong();
}

qint64 startFrame(const MediaFileInfo& file, const Rate& rate)
{
    return file.startTimecode ? timecodeFrames(*file.startTimecode, rate.nominal()) : 0;
}

// "n/ds" or "ns" as whole frames; -1 when it is not on the frame grid.
qint64 rationalFrames(const QString& text, const Rate& rate)
{
    QString t = text;
    t.chop(1);
    const QStringList parts = t.split(u'/');
    const qint64 n = parts[0].toLongLong();
    const qint64 d = parts.size() > 1 ? parts[1].toLongLong() : 1;
    qint64 scaled = 0;
    if (__builtin_mul_overflow(n, rate.numerator, &scaled))
        return -1;
    const qint64 divisor = d * rate.denominator;
    return scaled % divisor == 0 ? scaled / divisor : -1;
}

QList<Placed> readEdl(const QString& text, const Story& story, const Rate& rate)
{
    const qint64 day = 24 * 3600 * rate.nominal();
    QList<Placed> out;
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].isEmpty() || !lines[i][0].isDigit())
            continue;
        const QStringList f = lines[i].split(u' ', Qt::SkipEmptyParts);
        const QString name = lines[i + 1].mid(QStringLiteral("* FROM CLIP NAME: ").size());
        qsizetype fileIndex = -1;
        for (qsizetype j = 0; j < story.files.size(); ++j)
            if (story.files[j].filename == name)
                fileIndex = j;
        if (fileIndex < 0)
            return {};
        // The reel names this file alone.
        if (f[1] != EDLExporter::reelNames(story.files)[fileIndex])
            return {};
        const qint64 in = (timecodeFrames(f[4], rate.nominal()) - startFrame(story.files[fileIndex], rate) + day) % day;
        const qint64 recordIn = timecodeFrames(f[6], rate.nominal());
        out.append(Placed{name, in, timecodeFrames(f[7], rate.nominal()) - recordIn, recordIn});
    }
    return out;
}

QList<Placed> readFcpxml(const QString& text, const Rate& rate, Captions* captions)
{
    QXmlStreamReader xml(text);
    QHash<QString, std::pair<QString, qint64>> assets; // id -> name, start
    QList<Placed> out;
    qint64 clipOffset = 0;
    qint64 clipStart = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto a = xml.attributes();
        if (xml.name() == QLatin1String("asset")) {
            assets.insert(a.value("id").toString(), {a.value("name").toString(), rationalFrames(a.value("start").toString(), rate)});
        } else if (xml.name() == QLatin1String("asset-clip")) {
            const auto& [name, assetStart] = assets.value(a.value("ref").toString());
            clipOffset = rationalFrames(a.value("offset").toString(), rate);
            clipStart = rationalFrames(a.value("start").toString(), rate);
            out.append(Placed{name, clipStart - assetStart, rationalFrames(a.value("duration").toString(), rate), clipOffset});
        } else if (xml.name() == QLatin1String("caption")) {
            const qint64 in = clipOffset + rationalFrames(a.value("offset").toString(), rate) - clipStart;
            captions->append({in, in + rationalFrames(a.value("duration").toString(), rate)});
        }
    }
    return xml.hasError() ? QList<Placed>{} : out;
}

// The audio track's clip items of an FCP7 document.
QList<Placed> readFcp7(const QString& text)
{
    QXmlStreamReader xml(text);
    QHash<QString, QString> fileNames;
    QList<Placed> out;
    QStringList path;
    Placed current;
    QString fileId;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            if (path.endsWith(QStringLiteral("clipitem")) && path.contains(QStringLiteral("audio"))) {
                current.file = fileNames.value(fileId);
                out.append(current);
            }
            path.removeLast();
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        path.append(xml.name().toString());
        const QString parent = path.size() > 1 ? path[path.size() - 2] : QString();
        if (xml.name() == QLatin1String("clipitem")) {
            current = Placed{};
        } else if (xml.name() == QLatin1String("file")) {
            fileId = xml.attributes().value("id").toString();
        } else if (parent == QLatin1String("file") && xml.name() == QLatin1String("name")) {
            fileNames.insert(fileId, xml.readElementText());
            path.removeLast();
        } else if (parent == QLatin1String("clipitem")) {
            const QString name = xml.name().toString();
            if (name == QLatin1String("in") || name == QLatin1String("out") || name == QLatin1String("start")) {
                const qint64 value = xml.readElementText().toLongLong();
                path.removeLast();
                if (name == QLatin1String("in"))
                    current.sourceIn = value;
                else if (name == QLatin1String("out"))
                    current.length = value - current.sourceIn;
                else
                    current.recordIn = value;
            }
        }
    }
    return xml.hasError() ? QList<Placed>{} : out;
}

// pysrt's cues of an SRT file as "start-end" in milliseconds, or its error.
QStringList pysrtCues(const QString& path)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, pysrt\n"
                                 "for s in pysrt.from_string(open(sys.argv[1], encoding='utf-8').read(), error_handling=pysrt.ERROR_RAISE):\n"
                                 "    print('%d-%d' % (s.start.ordinal, s.end.ordinal))\n"),
                  path});
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return {QStringLiteral("pysrt failed: ") + QString::fromUtf8(python.readAllStandardError())};
    return QString::fromUtf8(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

class TestStoryFrames : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::optional<FakeResolve> m_resolve;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_resolve.emplace(m_dir.path());
    }

    void everyOutputAgrees_data()
    {
        QTest::addColumn<qint64>("numerator");
        QTest::addColumn<qint64>("denominator");
        QTest::addColumn<double>("label");
        QTest::addColumn<int>("segments");
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("timecodes");
        QTest::addColumn<bool>("clamped");
        QTest::addColumn<bool>("captions");
        QTest::addRow("23.976, timecodes, clamped") << 24000LL << 1001LL << 23.976 << 40 << 3 << true << true << true;
        QTest::addRow("24, no timecodes") << 24LL << 1LL << 24.0 << 40 << 3 << false << false << true;
        QTest::addRow("25, clamped") << 25LL << 1LL << 25.0 << 40 << 3 << false << true << true;
        QTest::addRow("29.97, timecodes, clamped") << 30000LL << 1001LL << 29.97 << 40 << 3 << true << true << true;
        QTest::addRow("50, timecodes") << 50LL << 1LL << 50.0 << 40 << 3 << true << false << true;
        QTest::addRow("59.94, timecodes, clamped") << 60000LL << 1001LL << 59.94 << 40 << 3 << true << true << true;
        QTest::addRow("2,000 segments at 29.97") << 30000LL << 1001LL << 29.97 << 2000 << 4 << true << true << false;
        QTest::addRow("40 files at 25") << 25LL << 1LL << 25.0 << 80 << 40 << true << false << true;
    }
    void everyOutputAgrees()
    {
        QFETCH(qint64, numerator);
        QFETCH(qint64, denominator);
        QFETCH(double, label);
        QFETCH(int, segments);
        QFETCH(int, files);
        QFETCH(bool, timecodes);
        QFETCH(bool, clamped);
        QFETCH(bool, captions);
        const Rate rate{numerator, denominator, label};
        const Story story = makeStory(segments, files, timecodes, clamped, captions);

        // The edit lists, at the rate programs label it.
        EDLExporter edl;
        edl.setMediaAxis(story.axis);
        FCPXMLExporter fcpxml;
        fcpxml.setMediaAxis(story.axis);
        PremiereXMLExporter fcp7;
        fcp7.setMediaAxis(story.axis);
        Captions xmlCaptions;
        const QList<Placed> fromEdl = readEdl(edl.exportText("P", story.segments, story.files, rate.label), story, rate);
        const QList<Placed> fromFcpxml =
            readFcpxml(fcpxml.exportText("P", story.segments, story.files, rate.label, story.subtitles), rate, &xmlCaptions);
        const QList<Placed> fromFcp7 = readFcp7(fcp7.exportText("P", story.segments, story.files, rate.label));

        // The build, with the media probed at the exact rate.
        QJsonArray clips;
        QMap<QString, ProbeResult> probes;
        for (qsizetype i = 0; i < story.files.size(); ++i) {
            const MediaFileInfo& file = story.files[i];
            clips.append(FakeResolve::clip(QStringLiteral("c%1").arg(i), file.path, rate.label,
                                           file.startTimecode.value_or(QStringLiteral("00:00:00:00")),
                                           qint64(std::floor(file.duration * rate.fps()))));
            ProbeResult probe;
            probe.path = file.path;
            probe.filename = file.filename;
            probe.duration = file.duration;
            probe.fps = rate.fps();
            probe.hasVideo = true;
            probe.startTimecode = file.startTimecode;
            probes.insert(file.filename, probe);
        }
        m_resolve->install();
        QVERIFY(m_resolve->write(FakeResolve::state(FakeResolve::project(QStringLiteral("Frames"), QString::number(rate.label), clips))));
        QDir(Paths::cacheDir()).removeRecursively();
        QDir().mkpath(Paths::cacheDir());
        QFile words(Paths::cacheDir() + QStringLiteral("/word_timestamps.json"));
        QVERIFY(words.open(QIODevice::WriteOnly));
        words.write(QJsonDocument(story.words).toJson(QJsonDocument::Compact));
        words.close();
        const QString exportDir = m_dir.filePath(QStringLiteral("export"));
        QDir().mkpath(exportDir);
        QFile::remove(exportDir + QStringLiteral("/subtitles.srt"));
        LocalPipeline pipeline;
        pipeline.setProbeResults(probes);
        pipeline.setLastMediaPaths(story.axis.paths());
        pipeline.setLastExportDir(exportDir);
        QVERIFY(ExportFolder::writeSegments(story.segments));
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        QVERIFY2(pipeline.buildResult() && pipeline.buildResult()->startsWith(QStringLiteral("✓ ")),
                 qPrintable(pipeline.buildResult().value_or(QString())));

        QJsonObject timeline;
        for (const QJsonValue& tl : m_resolve->read()[QStringLiteral("project")][QStringLiteral("timelines")].toArray())
            timeline = tl.toObject();
        const qint64 first = timeline[QStringLiteral("startFrame")].toInteger();
        QList<Placed> fromBuild;
        for (const QJsonValue& v : FakeResolve::trackItems(timeline, QStringLiteral("audio"))) {
            const QJsonObject item = v.toObject();
            const qsizetype file = item[QStringLiteral("clip")].toString().mid(1).toLongLong();
            const qint64 start = item[QStringLiteral("start")].toInteger();
            fromBuild.append(Placed{story.files[file].filename, item[QStringLiteral("leftOffset")].toInteger(),
                                    item[QStringLiteral("end")].toInteger() - start, start - first});
        }

        // Segment by segment, every output on the same frames, none more than half a frame from
        // its place in the story.
        QCOMPARE(fromEdl.size(), story.segments.size());
        double place = 0;
        for (qsizetype i = 0; i < story.segments.size(); ++i) {
            QVERIFY2(fromFcpxml.value(i) == fromEdl[i] && fromFcp7.value(i) == fromEdl[i] && fromBuild.value(i) == fromEdl[i],
                     qPrintable(QStringLiteral("segment %1: EDL %2, FCPXML %3, FCP7 %4, build %5")
                                    .arg(i)
                                    .arg(describe(fromEdl, i), describe(fromFcpxml, i), describe(fromFcp7, i), describe(fromBuild, i))));
            QCOMPARE(fromEdl[i].file, story.files[i % files].filename);
            QVERIFY(std::abs(double(fromEdl[i].recordIn) - place * rate.fps()) <= 0.5 + 1e-6);
            place += story.placedLengths[i];
            // A clip cut at its file's end keeps its in point and ends with the file's last frame.
            const double endSlack = clamped && i == 1 ? 1.0 : 0.5;
            QVERIFY(std::abs(double(fromEdl[i].recordIn + fromEdl[i].length) - place * rate.fps()) <= endSlack + 1e-6);
        }
        QCOMPARE(fromFcpxml.size(), fromEdl.size());
        QCOMPARE(fromFcp7.size(), fromEdl.size());
        QCOMPARE(fromBuild.size(), fromEdl.size());

        // The build's SRT: three readers agree on it, and its caption cues sit on the frames of
        // the FCPXML captions, the build's subtitle track and its caption markers.
        const QString srt = exportDir + QStringLiteral("/subtitles.srt");
        const SrtCheck::Result read = SrtCheck::read(srt);
        QVERIFY2(read.parsed && read.problems.isEmpty(), qPrintable(read.error + read.problems.join(u'\n')));
        const QStringList pysrt = pysrtCues(srt);
        QCOMPARE(pysrt.size(), read.cues.size());
        Captions fromSrt;
        for (qsizetype i = 0; i < read.cues.size(); ++i) {
            const SrtCheck::Cue& cue = read.cues[i];
            QCOMPARE(pysrt[i], QStringLiteral("%1-%2").arg(std::llround(cue.start * 1000)).arg(std::llround(cue.end * 1000)));
            if (!cue.text.trimmed().isEmpty())
                fromSrt.append({rate.nearest(cue.start), rate.nearest(cue.end)});
        }
        Captions fromTrack;
        for (const QJsonValue& v : FakeResolve::trackItems(timeline, QStringLiteral("subtitle"))) {
            const QJsonObject item = v.toObject();
            if (!item[QStringLiteral("name")].toString().trimmed().isEmpty())
                fromTrack.append({item[QStringLiteral("start")].toInteger() - first, item[QStringLiteral("end")].toInteger() - first});
        }
        Captions fromMarkers;
        for (const QJsonValue& v : timeline[QStringLiteral("markers")].toArray()) {
            const QJsonObject m = v.toObject();
            if (m[QStringLiteral("color")].toString() == QLatin1String("Cyan") && m[QStringLiteral("name")].toString().isEmpty())
                fromMarkers.append({m[QStringLiteral("frame")].toInteger(),
                                    m[QStringLiteral("frame")].toInteger() + m[QStringLiteral("duration")].toInteger()});
        }
        QCOMPARE(fromSrt.size(), captions ? story.segments.size() : 0);
        QCOMPARE(xmlCaptions, fromSrt);
        QCOMPARE(fromTrack, fromSrt);
        QCOMPARE(fromMarkers, fromSrt);
    }
};

ORELO_TEST_MAIN(TestStoryFrames)
#include "tst_storyframes.moc"
