// One story, every output: the EDL, the FCPXML, the FCP7 XML, the Resolve build (its script run by
// python3 against the fake Resolve module) and the build's SRT, each read back, must put every
// segment and every caption on the same frames: each segment cut from the frames of its file
// nearest to its two ends, wherever it lands, and the segments end to end.
#include "pipeline/ExportFolder.h"
#include "pipeline/LocalPipeline.h"
#include "platform/Paths.h"
#include "resolve/EDLExporter.h"
#include "resolve/FCPXMLExporter.h"
#include "resolve/MediaRecords.h"
#include "resolve/PremiereXMLExporter.h"

#include "pipeline/MediaIngest.h"
#include "pipeline/ResolveBuild.h"
#include "resolve/StoryFrames.h"

#include "CoroTest.h"
#include "FakeResolve.h"
#include "MediaFixtures.h"
#include "SrtCheck.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
Story makeStory(int segmentCount, int fileCount, bool timecodes, bool clamped, double inside, bool captions, double fps)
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
        file.fps = fps;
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
        if (clamped && k == 1) { // runs past its file's end, mostly inside it: cut to what lies inside
            start = file.end - inside;
            end = file.end + 0.3;
        }
        StorySegment segment;
        segment.index = 1000 + k;
        segment.startTime = start;
        segment.endTime = end;
        segment.sourceClip = k == 2 ? QStringLiteral("mislabelled.wav") : file.filename();
        // Without captions the segment has no words to show either.
        segment.transcript = captions ? QStringLiteral("said %1").arg(k) : QString();
        segment.chapter = QStringLiteral("Chapter %1").arg(k / 5);
        story.placedLengths.append(std::min(end, file.end) - start);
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
            story.words.append(QJsonObject{{QStringLiteral("segmentIndex"), segment.index},
                                           {QStringLiteral("startTime"), segment.startTime},
                                           {QStringLiteral("endTime"), segment.endTime},
                                           {QStringLiteral("words"), list}});
        }
        story.segments.append(segment);
    }
    return story;
}

// The fields of a timecode, split at ':' or ';'. The expression is made once: a story of
// thousands of events reads tens of thousands of timecodes.
QStringList timecodeFields(const QString& text)
{
    static const QRegularExpression separator(QStringLiteral("[:;]"));
    return text.split(separator);
}

qint64 timecodeFrames(const QString& text, qint64 nominal)
{
    const QStringList f = timecodeFields(text);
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

// The audio track's clip items of an FCP7 document, each file named by its name, or by its path
// (two cards may hold files of one name).
QList<Placed> readFcp7(const QString& text, bool byPath = false)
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
        } else if (parent == QLatin1String("file")
                   && xml.name() == (byPath ? QLatin1String("pathurl") : QLatin1String("name"))) {
            const QString text = xml.readElementText();
            fileNames.insert(fileId, byPath ? QUrl(text).path() : text);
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

// A timecode as cameras count it: frames at `nominal` labels a second, and in drop-frame (';')
// the first labels of each minute but every tenth skipped.
qint64 labelFrames(const QString& text, qint64 nominal)
{
    const QStringList f = timecodeFields(text);
    const qint64 minutes = f[0].toLongLong() * 60 + f[1].toLongLong();
    qint64 frames = (minutes * 60 + f[2].toLongLong()) * nominal + f[3].toLongLong();
    if (text.contains(u';'))
        frames -= nominal / 15 * (minutes - minutes / 10);
    return frames;
}

// What a clock reads, in seconds of its labels.
double labelSeconds(const QString& text, qint64 nominal)
{
    const QStringList f = timecodeFields(text);
    return double((f[0].toLongLong() * 60 + f[1].toLongLong()) * 60 + f[2].toLongLong())
           + f[3].toDouble() / double(nominal);
}

// "n/ds" or "ns" as seconds.
double rationalSeconds(QStringView text)
{
    const QList<QStringView> parts = text.chopped(1).split(u'/');
    return parts[0].toDouble() / (parts.size() > 1 ? parts[1].toDouble() : 1.0);
}

// Where a segment should land: its file, where it begins in it, and how much of it plays.
struct Expected {
    QString file;
    double source = 0;
    double length = 0;
};

// Where one output put a segment, in seconds: its file, where in it and where on the sequence.
struct Landed {
    QString file;
    double source = 0;
    double recordIn = 0;
    double recordOut = 0;
};

// Every output's segments against the story: the same file, the source within `tolerance`
// seconds (half a frame of the rate it counts in), each segment where the one before it ends, and
// as long as the story's within a frame (its two ends each within half a frame in its file).
QString compare(const QString& output, const QList<Landed>& landed, const QList<Expected>& story,
                const std::function<double(qsizetype, bool source)>& tolerance)
{
    if (landed.size() != story.size())
        return QStringLiteral("%1: %2 segments, the story has %3").arg(output).arg(landed.size()).arg(story.size());
    double place = 0;
    for (qsizetype i = 0; i < story.size(); ++i) {
        const Landed& l = landed[i];
        const Expected& e = story[i];
        const bool right = l.file == e.file && std::fabs(l.source - e.source) <= tolerance(i, true)
                           && std::fabs(l.recordIn - place) <= (i > 0 ? tolerance(i - 1, false) : 0) + tolerance(i, false)
                           && std::fabs(l.recordOut - l.recordIn - e.length) <= 2 * tolerance(i, false);
        if (!right)
            return QStringLiteral("%1 segment %2: %3 at %4 s on %5–%6 s; the story: %7 at %8 s on %9–%10 s")
                .arg(output)
                .arg(i)
                .arg(l.file)
                .arg(l.source, 0, 'f', 4)
                .arg(l.recordIn, 0, 'f', 4)
                .arg(l.recordOut, 0, 'f', 4)
                .arg(e.file)
                .arg(e.source, 0, 'f', 4)
                .arg(place, 0, 'f', 4)
                .arg(place + e.length, 0, 'f', 4);
        place = l.recordOut;
    }
    return {};
}

} // namespace

// What a file made for a set is, known from how it was made rather than from its probe.
struct Truth {
    std::optional<FrameRate> rate; // a video file's rate, as every output must cut it
    QString label;                 // its start label as an edit list reads it ("00:00:00:00" without one)
    qint64 samples = -1;           // a recorder's time of day: samples since midnight…
    qint64 sampleRate = 0;         // …at this rate

    [[nodiscard]] bool timeOfDay() const { return samples >= 0; }
    // Where the file starts, as a frame of a list at `rate`: its label's count, or the frame
    // nearest to its time of day, counted exactly.
    [[nodiscard]] qint64 startFrame(const FrameRate& rate) const
    {
        if (timeOfDay())
            return (2 * samples * rate.numerator + sampleRate * rate.denominator) / (2 * sampleRate * rate.denominator);
        return labelFrames(label, rate.nominal());
    }
};

class TestStoryFrames : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::optional<FakeResolve> m_resolve;
    QHash<QString, QStringList> m_media; // each set of real media, made once
    QHash<QString, Truth> m_truth;       // by path

    // The files of one set, made with ffmpeg as cameras and recorders write them; empty when
    // one could not be made (the reason is in the log).
    QStringList madeMedia(const QString& set)
    {
        if (m_media.contains(set))
            return m_media[set];
        const QString folder = m_dir.filePath(QStringLiteral("media/") + set);
        QList<MediaFixtures::Made> made;
        QList<Truth> truths;
        const auto camera = [&](const QString& tc, const QString& rate, const QString& name, FrameRate exact) {
            made.append(MediaFixtures::camera(folder, 30, tc, rate, name));
            truths.append(Truth{exact, tc});
        };
        // Recorders' times of day off the whole second, at 48 and 96 kHz.
        const auto recorders = [&](double at) {
            made.append(MediaFixtures::broadcastWav(folder, 30, at + 0.4873, QStringLiteral("ZOOM0001.WAV")));
            truths.append(Truth{std::nullopt, {}, std::llround((at + 0.4873) * 48000), 48000});
            made.append(MediaFixtures::broadcastWav(folder, 30, at + 40.7391, QStringLiteral("ZOOM0002.WAV"), 96000));
            truths.append(Truth{std::nullopt, {}, std::llround((at + 40.7391) * 96000), 96000});
        };
        const FrameRate ntsc{30000, 1001};
        const FrameRate ntsc60{60000, 1001};
        if (set == QLatin1String("WAV and BWF")) {
            made = {MediaFixtures::tone(folder, 30, -12, QStringLiteral("interview.wav")),
                    MediaFixtures::broadcastWav(folder, 30, 36000, QStringLiteral("ZOOM0001.WAV"))};
            truths = {Truth{std::nullopt, QStringLiteral("00:00:00:00")}, Truth{std::nullopt, {}, qint64(36000) * 48000, 48000}};
        } else if (set == QLatin1String("29.97 drop-frame")) {
            camera(QStringLiteral("00:59:59;28"), QStringLiteral("30000/1001"), QStringLiteral("A001.mov"), ntsc);
        } else if (set == QLatin1String("25 and 50")) {
            camera(QStringLiteral("10:00:00:00"), QStringLiteral("25"), QStringLiteral("A.mov"), FrameRate{25, 1});
            camera(QStringLiteral("11:00:00:00"), QStringLiteral("50"), QStringLiteral("B.mov"), FrameRate{50, 1});
        } else if (set == QLatin1String("23.976 and 29.97")) {
            camera(QStringLiteral("01:00:00:00"), QStringLiteral("24000/1001"), QStringLiteral("cine.mov"), FrameRate{24000, 1001});
            camera(QStringLiteral("02:00:00:00"), QStringLiteral("30000/1001"), QStringLiteral("broadcast.mov"), ntsc);
        } else if (set == QLatin1String("phone")) {
            made = {MediaFixtures::phone(folder, 30)};
            truths = {Truth{ntsc, QStringLiteral("00:00:00:00")}};
        } else if (set == QLatin1String("midnight")) {
            camera(QStringLiteral("23:59:50:00"), QStringLiteral("25"), QStringLiteral("night.mov"), FrameRate{25, 1});
        } else if (set == QLatin1String("two cards, one name")) {
            // Two cameras' cards, each with its "C0001.MOV": 25 fps from 01:00:00:00, 50 from 02:00:00:00.
            made = {MediaFixtures::camera(folder + QStringLiteral("/CARD_A"), 30, QStringLiteral("01:00:00:00"),
                                          QStringLiteral("25"), QStringLiteral("C0001.MOV")),
                    MediaFixtures::camera(folder + QStringLiteral("/CARD_B"), 30, QStringLiteral("02:00:00:00"),
                                          QStringLiteral("50"), QStringLiteral("C0001.MOV"))};
            truths = {Truth{FrameRate{25, 1}, QStringLiteral("01:00:00:00")}, Truth{FrameRate{50, 1}, QStringLiteral("02:00:00:00")}};
        } else if (set == QLatin1String("off the grid")) {
            // 25.000375 s each: every join falls between frames of every rate.
            for (const char* name : {"take1.wav", "take2.wav", "take3.wav"}) {
                made.append(MediaFixtures::tone(folder, 25.000375, -12, QString::fromLatin1(name)));
                truths.append(Truth{std::nullopt, QStringLiteral("00:00:00:00")});
            }
        } else if (set == QLatin1String("recorders in a 25 list")) {
            camera(QStringLiteral("10:00:00:00"), QStringLiteral("25"), QStringLiteral("A.mov"), FrameRate{25, 1});
            recorders(36031);
        } else if (set == QLatin1String("recorders in a 29.97 drop-frame list")) {
            camera(QStringLiteral("00:59:59;28"), QStringLiteral("30000/1001"), QStringLiteral("A001.mov"), ntsc);
            recorders(3631);
        } else if (set == QLatin1String("recorders in a 50 list")) {
            camera(QStringLiteral("10:00:00:00"), QStringLiteral("50"), QStringLiteral("B.mov"), FrameRate{50, 1});
            recorders(36031);
        } else if (set == QLatin1String("recorders in a 59.94 drop-frame list")) {
            camera(QStringLiteral("04:59:59;56"), QStringLiteral("60000/1001"), QStringLiteral("C001.mov"), ntsc60);
            recorders(18031);
        } else if (set == QLatin1String("cover picture")) {
            made = {MediaFixtures::cameraWithCover(folder, 30, QStringLiteral("01:00:00:00"), QStringLiteral("25"),
                                                   QStringLiteral("cover.mp4"))};
            truths = {Truth{FrameRate{25, 1}, QStringLiteral("01:00:00:00")}};
        } else if (set == QLatin1String("tag beside a timecode track")) {
            // The text tag no clock shows; the timecode track reads.
            made = {MediaFixtures::cameraLabelled(folder, 30, QStringLiteral("12:00:00:25"), QStringLiteral("25"),
                                                  QStringLiteral("track.mov"))};
            truths = {Truth{FrameRate{25, 1}, QStringLiteral("12:00:01:00")}};
        } else if (set == QLatin1String("Matroska camera")) {
            camera(QStringLiteral("10:00:00:12"), QStringLiteral("25"), QStringLiteral("A001.mkv"), FrameRate{25, 1});
        } else if (set == QLatin1String("unreadable label")) {
            // Matroska keeps only the tag: counted from midnight, with a warning.
            made = {MediaFixtures::cameraLabelled(folder, 30, QStringLiteral("01:00:00:25"), QStringLiteral("25"),
                                                  QStringLiteral("late.mkv"))};
            truths = {Truth{FrameRate{25, 1}, QStringLiteral("00:00:00:00")}};
        } else if (set == QLatin1String("unreadable drop-frame labels")) {
            for (const char* label : {"00:59:59;30", "00:59:00;00"}) {
                made.append(MediaFixtures::cameraLabelled(folder, 30, QString::fromLatin1(label), QStringLiteral("30000/1001"),
                                                          made.isEmpty() ? QStringLiteral("thirty.mkv") : QStringLiteral("skipped.mkv")));
                truths.append(Truth{ntsc, QStringLiteral("00:00:00;00")});
            }
        }
        QStringList paths;
        for (qsizetype i = 0; i < made.size(); ++i) {
            const MediaFixtures::Made& file = made[i];
            if (!file) {
                qWarning().noquote() << file.error;
                return {};
            }
            paths.append(file.path);
            m_truth.insert(file.path, truths.value(i));
        }
        m_media.insert(set, paths);
        return paths;
    }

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
        QTest::addColumn<double>("inside"); // seconds of the clamped clip inside its file
        QTest::addColumn<bool>("captions");
        QTest::addRow("23.976, timecodes, clamped") << 24000LL << 1001LL << 23.976 << 40 << 3 << true << true << 0.61 << true;
        QTest::addRow("24, no timecodes") << 24LL << 1LL << 24.0 << 40 << 3 << false << false << 0.61 << true;
        QTest::addRow("25, clamped") << 25LL << 1LL << 25.0 << 40 << 3 << false << true << 0.61 << true;
        QTest::addRow("29.97, timecodes, clamped") << 30000LL << 1001LL << 29.97 << 40 << 3 << true << true << 0.61 << true;
        QTest::addRow("50, timecodes") << 50LL << 1LL << 50.0 << 40 << 3 << true << false << 0.61 << true;
        QTest::addRow("59.94, timecodes, clamped") << 60000LL << 1001LL << 59.94 << 40 << 3 << true << true << 0.61 << true;
        QTest::addRow("2,000 segments at 29.97") << 30000LL << 1001LL << 29.97 << 2000 << 4 << true << true << 0.61 << false;
        QTest::addRow("40 files at 25") << 25LL << 1LL << 25.0 << 80 << 40 << true << false << 0.61 << true;
        // A few moments, one cut at its file's end off the frame grid, the next right after it.
        QTest::addRow("3 at 23.976, clamped") << 24000LL << 1001LL << 23.976 << 3 << 2 << false << true << 0.61 << true;
        QTest::addRow("3 at 25, clamped") << 25LL << 1LL << 25.0 << 3 << 2 << true << true << 0.6 << true;
        QTest::addRow("3 at 59.94, clamped") << 60000LL << 1001LL << 59.94 << 3 << 2 << true << true << 0.6 << true;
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
        QFETCH(double, inside);
        QFETCH(bool, captions);
        const Rate rate{numerator, denominator, label};
        const Story story = makeStory(segments, files, timecodes, clamped, inside, captions, rate.fps());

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
            probe.hasAudio = true;
            probe.startTimecode = file.startTimecode;
            probes.insert(file.filename, probe);
        }
        m_resolve->install();
        QVERIFY(m_resolve->write(FakeResolve::state(FakeResolve::project(QStringLiteral("Frames"), QString::number(rate.label), clips))));
        QDir(Paths::cacheDir()).removeRecursively();
        QDir().mkpath(Paths::cacheDir());
        const QString exportDir = m_dir.filePath(QStringLiteral("export"));
        QDir().mkpath(exportDir);
        QFile words(exportDir + QStringLiteral("/word_timestamps.json"));
        QVERIFY(words.open(QIODevice::WriteOnly));
        words.write(QJsonDocument(story.words).toJson(QJsonDocument::Compact));
        words.close();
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

        // Segment by segment, every output on the same frames: each cut from the frames of its
        // file nearest to its two ends (the file's last whole frame at most), the cuts end to end.
        QCOMPARE(fromEdl.size(), story.segments.size());
        const FrameRate exact{numerator, denominator};
        for (qsizetype i = 0; i < story.segments.size(); ++i) {
            QVERIFY2(fromFcpxml.value(i) == fromEdl[i] && fromFcp7.value(i) == fromEdl[i] && fromBuild.value(i) == fromEdl[i],
                     qPrintable(QStringLiteral("segment %1: EDL %2, FCPXML %3, FCP7 %4, build %5")
                                    .arg(i)
                                    .arg(describe(fromEdl, i), describe(fromFcpxml, i), describe(fromFcp7, i), describe(fromBuild, i))));
            QCOMPARE(fromEdl[i].file, story.files[i % files].filename);
            const double in = story.segments[i].startTime - story.axis.files()[i % files].start;
            const qint64 out = std::min(exact.nearestFrame(in + story.placedLengths[i]),
                                        exact.wholeFrames(story.files[i % files].duration));
            QCOMPARE(fromEdl[i].sourceIn, exact.nearestFrame(in));
            QCOMPARE(fromEdl[i].length, out - exact.nearestFrame(in));
            // The record side runs on without a gap, even after a clip cut at its file's end.
            const qint64 recordIn = i > 0 ? fromEdl[i - 1].recordIn + fromEdl[i - 1].length : 0;
            QVERIFY2(fromEdl[i].recordIn == recordIn,
                     qPrintable(QStringLiteral("segment %1 starts at %2 after %3").arg(i).arg(describe(fromEdl, i), describe(fromEdl, std::max<qsizetype>(0, i - 1)))));
        }
        QCOMPARE(fromFcpxml.size(), fromEdl.size());
        QCOMPARE(fromFcp7.size(), fromEdl.size());
        QCOMPARE(fromBuild.size(), fromEdl.size());

        // The build's SRT (its desktop copy): three readers agree on it, and its cues sit
        // on the frames of the FCPXML captions, the build's subtitle track and its caption markers.
        const QString srt = Paths::desktopDir() + QStringLiteral("/Orelo_subtitles.srt");
        Captions fromSrt;
        if (captions) {
            const SrtCheck::Result read = SrtCheck::read(srt);
            QVERIFY2(read.parsed && read.problems.isEmpty(), qPrintable(read.error + read.problems.join(u'\n')));
            const QStringList pysrt = pysrtCues(srt);
            QCOMPARE(pysrt.size(), read.cues.size());
            for (qsizetype i = 0; i < read.cues.size(); ++i) {
                const SrtCheck::Cue& cue = read.cues[i];
                QCOMPARE(pysrt[i], QStringLiteral("%1-%2").arg(std::llround(cue.start * 1000)).arg(std::llround(cue.end * 1000)));
                fromSrt.append({rate.nearest(cue.start), rate.nearest(cue.end)});
            }
        } else {
            // A story with nothing to show writes no subtitles, as the export folder writes none.
            QVERIFY(!QFileInfo::exists(srt));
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

    // A moment cut from its file is the same frames in every version of the story: removing a
    // moment before it moves it on the sequence, never its source in and out nor its length,
    // in every list. Here a moment of 179.5–189.2 s at 25 fps, which lands 0.5 frame off the grid
    // in one version and on it in the other.
    void aMomentKeepsItsFramesWhereverItLands()
    {
        const QString folder = m_dir.filePath(QStringLiteral("media/versions"));
        const auto a = MediaFixtures::camera(folder, 30, QStringLiteral("09:00:00:00"), QStringLiteral("25"), QStringLiteral("day2_a.mov"));
        const auto b = MediaFixtures::camera(folder, 200, QStringLiteral("10:00:00:00"), QStringLiteral("25"), QStringLiteral("day2_b.mov"));
        QVERIFY2(a && b, qPrintable(a.error + b.error));
        QMap<QString, ProbeResult> probes;
        QList<double> durations;
        for (const QString& path : {a.path, b.path}) {
            const auto probed = CoroTest::await(MediaIngest::probe(path, {}));
            QVERIFY(probed && probed->result);
            probes.insert(path, *probed->result);
            durations.append(probed->result->duration);
        }
        const MediaAxis axis = MediaAxis::endToEnd({a.path, b.path}, durations);
        const QList<MediaFileInfo> files = MediaRecords::of(axis.paths(), probes);
        Story story;
        story.files = files;
        const auto moment = [&](const QString& path, double in, double out) {
            StorySegment segment;
            segment.index = story.segments.size();
            segment.startTime = axis.files()[path == a.path ? 0 : 1].start + in;
            segment.endTime = segment.startTime + (out - in);
            segment.sourceClip = QFileInfo(path).fileName();
            segment.sourcePath = path;
            segment.sourceIn = in;
            segment.sourceOut = out;
            return segment;
        };
        const QList<StorySegment> v1{moment(a.path, 0, 3.3), moment(a.path, 10, 13.3), moment(a.path, 20, 23.3),
                                     moment(b.path, 179.5, 189.2)};
        const QList<StorySegment> v2{v1[0], v1[2], v1[3]};
        const Rate rate{25, 1, 25};
        // 179.5 s is frame 4487.5, its nearest 4488; 189.2 s is frame 4730 (10:03:09:05).
        const Placed anchored{QStringLiteral("day2_b.mov"), 4488, 242, 0};
        for (const QList<StorySegment>* version : {&v1, &v2}) {
            story.segments = *version;
            EDLExporter edl;
            FCPXMLExporter fcpxml;
            PremiereXMLExporter fcp7;
            const QString edlText = edl.exportText(QStringLiteral("P"), *version, files, 25);
            Captions captions;
            const QList<QList<Placed>> lists{readEdl(edlText, story, rate),
                                             readFcpxml(fcpxml.exportText(QStringLiteral("P"), *version, files, 25), rate, &captions),
                                             readFcp7(fcp7.exportText(QStringLiteral("P"), *version, files, 25))};
            for (qsizetype list = 0; list < lists.size(); ++list) {
                const QList<Placed>& placed = lists[list];
                QCOMPARE(placed.size(), version->size());
                Placed last = placed.last();
                last.recordIn = 0;
                QVERIFY2(last == anchored, qPrintable(QStringLiteral("list %1 of the %2-moment story: %3")
                                                          .arg(list).arg(version->size()).arg(describe(placed, placed.size() - 1))));
                // The moments still follow one another without a gap.
                for (qsizetype i = 1; i < placed.size(); ++i)
                    QCOMPARE(placed[i].recordIn, placed[i - 1].recordIn + placed[i - 1].length);
            }
            QVERIFY2(edlText.contains(QStringLiteral(" 10:02:59:13 10:03:09:05 ")), qPrintable(edlText));
        }
    }

    // A 29.97 drop-frame camera in a 25 fps story: a moment of one of its own frames, shorter than
    // one of the story's, is a frame of the story in every list, not left out.
    void aCameraAtAnotherRate()
    {
        const auto file = [](const QString& name, double duration, double fps, const QString& label) {
            MediaFileInfo info;
            info.path = QStringLiteral("/shoot/") + name;
            info.filename = name;
            info.duration = duration;
            info.hasVideo = true;
            info.fps = fps;
            info.startTimecode = label;
            return info;
        };
        Story story;
        story.files = {file(QStringLiteral("A001.mov"), 20, 25, QStringLiteral("09:00:00:00")),
                       file(QStringLiteral("B001.mov"), 120, 30000.0 / 1001, QStringLiteral("10:00:00;00"))};
        const MediaAxis axis = MediaAxis::endToEnd({story.files[0].path, story.files[1].path}, {20, 120});
        const auto moment = [&story](double start, double end) {
            StorySegment segment;
            segment.index = story.segments.size();
            segment.startTime = start;
            segment.endTime = end;
            segment.transcript = QStringLiteral("moment");
            story.segments.append(segment);
        };
        moment(1, 3);
        moment(20 + 15.0, 20 + 18.0);
        moment(20 + 40.0, 20 + 40.0 + 1001.0 / 30000); // one frame of the camera
        const Rate rate{25, 1, 25};

        QStringList log;
        const auto keep = [&log](const QString& line) { log.append(line); };
        EDLExporter edl;
        edl.setMediaAxis(axis);
        edl.setLog(keep);
        FCPXMLExporter fcpxml;
        fcpxml.setMediaAxis(axis);
        fcpxml.setLog(keep);
        PremiereXMLExporter fcp7;
        fcp7.setMediaAxis(axis);
        fcp7.setLog(keep);
        const QString edlText = edl.exportText(QStringLiteral("P"), story.segments, story.files, 25);
        Captions captions;
        const QList<Placed> fromFcpxml = readFcpxml(fcpxml.exportText(QStringLiteral("P"), story.segments, story.files, 25), rate, &captions);
        const QList<Placed> fromFcp7 = readFcp7(fcp7.exportText(QStringLiteral("P"), story.segments, story.files, 25));
        QVERIFY2(log.filter(QStringLiteral("SKIP")).isEmpty(), qPrintable(log.join(u'\n')));
        // 40 s into the camera's clock, which reads 10:00:39;28 then: a frame of the list's long.
        QVERIFY2(edlText.contains(QStringLiteral("003  B001     V     C        10:00:39:24 10:00:40:00 ")), qPrintable(edlText));
        for (const QList<Placed>* list : {&fromFcpxml, &fromFcp7}) {
            QCOMPARE(list->size(), 3);
            QCOMPARE((*list)[1].sourceIn, 375);
            QCOMPARE((*list)[1].length, 75);
            QCOMPARE((*list)[2].sourceIn, 1000);
            QCOMPARE((*list)[2].length, 1);
        }
    }

    // Media as cameras and recorders write them, each output read back: every segment from the
    // file that holds most of it, within half a frame of the story, on projects of three rates.
    void realMediaAgree_data()
    {
        QTest::addColumn<QString>("media");
        QTest::addColumn<double>("project");
        for (const char* media : {"WAV and BWF", "29.97 drop-frame", "25 and 50", "23.976 and 29.97", "phone",
                                  "midnight", "off the grid", "two cards, one name", "recorders in a 25 list",
                                  "recorders in a 29.97 drop-frame list", "recorders in a 50 list",
                                  "recorders in a 59.94 drop-frame list", "cover picture", "tag beside a timecode track",
                                  "Matroska camera", "unreadable label", "unreadable drop-frame labels"}) {
            for (const double project : {23.976, 25.0, 29.97})
                QTest::addRow("%s, project %g", media, project) << QString::fromLatin1(media) << project;
        }
    }
    void realMediaAgree()
    {
        QFETCH(QString, media);
        QFETCH(double, project);
        const QStringList paths = madeMedia(media);
        QVERIFY(!paths.isEmpty());

        QMap<QString, ProbeResult> probes;
        QList<double> durations;
        QHash<QString, Truth> truth; // by path
        for (const QString& path : paths)
            truth.insert(path, m_truth.value(path));
        for (const QString& path : paths) {
            const auto probed = CoroTest::await(MediaIngest::probe(path, {}));
            QVERIFY(probed);
            const MediaIngest::Probe& probe = *probed;
            QVERIFY2(probe.result, qPrintable(probe.failure));
            probes.insert(path, *probe.result);
            durations.append(probe.result->duration);
        }
        const MediaAxis axis = MediaAxis::endToEnd(paths, durations);
        // Every file is on disk, so the edit lists and the build take the same records.
        const QList<MediaFileInfo> files = MediaRecords::of(axis.paths(), probes);

        // Three moments in each file, one across the midnight of a clock that has one; off the
        // grid, one more that begins a hair before the last file does.
        QList<StorySegment> segments;
        QList<Expected> story;
        const auto add = [&](double start, double end) {
            StorySegment segment;
            segment.index = segments.size();
            segment.startTime = start;
            segment.endTime = end;
            segment.transcript = QStringLiteral("moment %1").arg(segments.size());
            segments.append(segment);
            for (const AxisFile& file : axis.files()) {
                if (std::min(end, file.end) - std::max(start, file.start) > (end - start) / 2) {
                    // What was heard lies on the file's own clock: a Matroska file's sound may
                    // begin a frame before its picture.
                    const double offset = probes.value(file.path).soundStart.value_or(0);
                    const double heard = std::max(0.0, start - file.start) + offset;
                    const double length = std::min(end, file.end) - std::max(start, file.start);
                    story.append(Expected{file.path, std::max(0.0, heard), length + std::min(0.0, heard)});
                }
            }
        };
        for (qsizetype f = 0; f < axis.files().size(); ++f) {
            const double at = axis.files()[f].start;
            add(at + 1.37 + 0.013 * f, at + 3.9 + 0.024 * f);
            add(at + 8.5 + 0.013 * f, at + 11.8 + 0.024 * f);
            add(at + 19.57 + 0.013 * f, at + 23.64 + 0.024 * f);
        }
        if (media == QLatin1String("off the grid")) {
            const double join = std::floor(axis.files().last().start * 10) / 10;
            QVERIFY(join < axis.files().last().start);
            add(join, join + 3);
        }
        QCOMPARE(story.size(), segments.size());

        QList<std::optional<double>> rates;
        for (const MediaFileInfo& file : files)
            rates.append(file.fps > 0 ? std::optional<double>(file.fps) : std::nullopt);
        const double sequence = StoryFrames::sequenceRate(segments, files, axis, StoryFrames::sharedRate(rates));
        const FrameRate rate = FrameRate::of(sequence);
        // The lists run at the rate the first file was made at, or 24 with no video at all.
        QCOMPARE(rate, truth.value(axis.files().first().path).rate.value_or(FrameRate{24, 1}));
        // A file's own rate, as it was made: a standard one for video, the sequence's for audio.
        // Files are told apart by path: two cards' files may share a name.
        const auto rateOf = [&](const QString& path, const FrameRate& forAudio) {
            return truth.value(path).rate.value_or(forAudio);
        };
        const auto startOf = [&](const QString& path) { return truth.value(path).label; };
        const bool dropFrameList = rate.dropsFrames() && truth.value(axis.files().first().path).label.contains(u';');
        const QStringList reels = EDLExporter::reelNames(files);
        const auto frameTolerance = [](const FrameRate& r) { return 0.5 / r.fps() + 1e-6; };

        // The EDL, read as a conforming editor reads it: a source timecode is a reading of the
        // file's clock, at the list's rate.
        EDLExporter edl;
        edl.setMediaAxis(axis);
        QStringList edlLog;
        edl.setLog([&edlLog](const QString& line) { edlLog.append(line); });
        QStringList problems;
        const QString edlText = edl.exportText(QStringLiteral("P"), segments, files, sequence);
        QList<Landed> fromEdl;
        QList<double> edlSourceTolerance;
        const QStringList lines = edlText.split(u'\n');
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            if (lines[i].isEmpty() || !lines[i][0].isDigit())
                continue;
            const QStringList f = lines[i].split(u' ', Qt::SkipEmptyParts);
            // The reel names the file; the clip name must be that file's.
            const qsizetype reel = reels.indexOf(f[1]);
            QVERIFY2(reel >= 0, qPrintable(lines[i]));
            QCOMPARE(lines[i + 1].mid(QStringLiteral("* FROM CLIP NAME: ").size()), files[reel].filename);
            const QString name = files[reel].path;
            const FrameRate own = rateOf(name, rate);
            const qint64 nominal = rate.nominal();
            Landed landed{name, 0, double(labelFrames(f[6], nominal)) / rate.fps(),
                          double(labelFrames(f[7], nominal)) / rate.fps()};
            // An out point is the in point plus the length, never wrapped.
            QCOMPARE(labelFrames(f[5], nominal) - labelFrames(f[4], nominal),
                     labelFrames(f[7], nominal) - labelFrames(f[6], nominal));
            // A recorder's time of day is written in the list's notation.
            if (truth.value(name).timeOfDay() && f[4].contains(u';') != dropFrameList)
                problems.append(QStringLiteral("EDL: %1 at %2 in a %3 list").arg(name, f[4], dropFrameList ? QStringLiteral("drop-frame") : QStringLiteral("non-drop")));
            if (own == rate) {
                const qint64 day = labelFrames(f[4].contains(u';') ? QStringLiteral("24:00:00;00") : QStringLiteral("24:00:00:00"), nominal);
                const qint64 in = (labelFrames(f[4], nominal) - truth.value(name).startFrame(rate) + day) % day;
                landed.source = double(in) / rate.fps();
                edlSourceTolerance.append(frameTolerance(rate));
            } else {
                double clock = labelSeconds(f[4], nominal) - labelSeconds(startOf(name), own.nominal());
                if (clock < 0)
                    clock += 86400;
                const double slower = double(own.nominal()) / own.fps();
                landed.source = clock * slower;
                edlSourceTolerance.append(0.5 / double(nominal) * slower + 1e-6);
            }
            fromEdl.append(landed);
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n') + u'\n' + edlText));
        QString problem = compare(QStringLiteral("EDL"), fromEdl, story, [&](qsizetype i, bool source) {
            return source ? edlSourceTolerance.value(i) : frameTolerance(rate);
        });
        QVERIFY2(problem.isEmpty(), qPrintable(problem + u'\n' + edlText));

        // FCPXML: rational times on the sequence's grid.
        FCPXMLExporter fcpxml;
        fcpxml.setMediaAxis(axis);
        QStringList fcpxmlLog;
        fcpxml.setLog([&fcpxmlLog](const QString& line) { fcpxmlLog.append(line); });
        const QString fcpxmlText = fcpxml.exportText(QStringLiteral("P"), segments, files, sequence);
        QList<Landed> fromFcpxml;
        QHash<QString, std::pair<QString, double>> assets; // id -> path, start
        QString assetId;
        QString assetStart;
        QStringList clipFormats;
        QXmlStreamReader xml(fcpxmlText);
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            const auto a = xml.attributes();
            if (xml.name() == QLatin1String("asset")) {
                assetId = a.value("id").toString();
                assets.insert(assetId, {QString(), rationalSeconds(a.value("start"))});
                assetStart = a.value("start").toString();
            } else if (xml.name() == QLatin1String("media-rep")) {
                const QString path = QUrl(a.value("src").toString()).path();
                assets[assetId].first = path;
                // An asset starts at its file's clock: a recorder's time of day exactly, a label's
                // time within half a frame of the sequence.
                const Truth& t = truth[path];
                const QStringList start = assetStart.chopped(1).split(u'/');
                const qint64 n = start[0].toLongLong();
                const qint64 d = start.size() > 1 ? start[1].toLongLong() : 1;
                const FrameRate own = t.rate.value_or(rate);
                const bool right = t.timeOfDay() ? n * t.sampleRate == t.samples * d
                                                 : std::fabs(double(n) / double(d) - double(labelFrames(t.label, own.nominal())) / own.fps())
                                                       <= frameTolerance(rate);
                if (!right)
                    problems.append(QStringLiteral("FCPXML: %1 starts at %2").arg(path, assetStart));
            } else if (xml.name() == QLatin1String("asset-clip")) {
                const auto& [name, assetStart] = assets[a.value("ref").toString()];
                const double offset = rationalSeconds(a.value("offset"));
                fromFcpxml.append(Landed{name, rationalSeconds(a.value("start")) - assetStart, offset,
                                         offset + rationalSeconds(a.value("duration"))});
                clipFormats.append(a.value("tcFormat").toString());
            }
        }
        QVERIFY(!xml.hasError());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
        problem = compare(QStringLiteral("FCPXML"), fromFcpxml, story, [&](qsizetype, bool) { return frameTolerance(rate); });
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        // FCP7 XML: frames of the sequence's timebase.
        PremiereXMLExporter fcp7;
        fcp7.setMediaAxis(axis);
        QStringList fcp7Log;
        fcp7.setLog([&fcp7Log](const QString& line) { fcp7Log.append(line); });
        QList<Landed> fromFcp7;
        for (const Placed& p : readFcp7(fcp7.exportText(QStringLiteral("P"), segments, files, sequence), true))
            fromFcp7.append(Landed{p.file, double(p.sourceIn) / rate.fps(), double(p.recordIn) / rate.fps(),
                                   double(p.recordIn + p.length) / rate.fps()});
        problem = compare(QStringLiteral("FCP7"), fromFcp7, story, [&](qsizetype, bool) { return frameTolerance(rate); });
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        // What the media ask of each list.
        if (media == QLatin1String("29.97 drop-frame")) {
            QVERIFY2(edlText.contains(QStringLiteral(" 00:59:59;28 ")) || edlText.contains(QStringLiteral(" 01:00:0")),
                     qPrintable(edlText));
        }
        if (dropFrameList) {
            // A drop-frame camera, even one whose label could not be read, and the recorders in its list.
            QVERIFY(edlText.contains(QStringLiteral("FCM: DROP FRAME\n")));
            QCOMPARE(clipFormats, QStringList(clipFormats.size(), QStringLiteral("DF")));
            QVERIFY(fcpxmlText.contains(QStringLiteral("tcFormat=\"DF\" audioLayout")));
        } else {
            QVERIFY(edlText.contains(QStringLiteral("FCM: NON-DROP FRAME\n")));
            QVERIFY(!clipFormats.contains(QStringLiteral("DF")));
        }
        if (media == QLatin1String("midnight"))
            QVERIFY2(edlText.contains(QStringLiteral(" 24:00:0")), qPrintable(edlText));
        if (media == QLatin1String("phone"))
            QVERIFY(fcpxmlText.contains(QStringLiteral("frameDuration=\"1001/30000s\"")));
        if (media == QLatin1String("cover picture"))
            QVERIFY(fcpxmlText.contains(QStringLiteral("frameDuration=\"100/2500s\"")));
        // A label no clock shows is named by every list, once.
        QStringList unreadable;
        for (const QString& path : paths) {
            const QString label = probes[path].startTimecode.value_or(QString());
            if (truth[path].rate && !label.isEmpty() && truth[path].label != label)
                unreadable.append(QStringLiteral("⚠ %1: start timecode %2 cannot be read at %3 fps: counted from %4")
                                      .arg(QFileInfo(path).fileName(), label, truth[path].rate->label(), truth[path].label));
        }
        QCOMPARE(unreadable.isEmpty(), !media.startsWith(QLatin1String("unreadable")));
        for (const QStringList* log : {&edlLog, &fcpxmlLog, &fcp7Log})
            QCOMPARE(log->filter(QStringLiteral("⚠")), unreadable);
        // A file at another rate than the list's is said once.
        const qsizetype foreign = std::count_if(edlLog.cbegin(), edlLog.cend(),
                                                [](const QString& line) { return line.startsWith(QStringLiteral("EDL: ")); });
        QCOMPARE(foreign, qsizetype(media == QLatin1String("25 and 50") || media == QLatin1String("23.976 and 29.97")
                                            || media == QLatin1String("two cards, one name") ? 1 : 0));

        // The Resolve build: each clip counted at its own rate (an audio clip at the project's),
        // the timeline at the project's.
        const FrameRate projectRate = FrameRate::of(project);
        QJsonArray clips;
        for (qsizetype i = 0; i < files.size(); ++i) {
            const MediaFileInfo& file = files[i];
            const FrameRate clipRate = rateOf(file.path, projectRate);
            clips.append(FakeResolve::clip(QStringLiteral("c%1").arg(i), file.path, clipRate.label().toDouble(),
                                           file.hasVideo ? startOf(file.path) : QStringLiteral("00:00:00:00"),
                                           clipRate.wholeFrames(file.duration),
                                           file.hasVideo ? QStringLiteral("Video + Audio") : QStringLiteral("Audio")));
        }
        m_resolve->install();
        QVERIFY(m_resolve->write(FakeResolve::state(FakeResolve::project(QStringLiteral("Media"), projectRate.label(), clips))));
        QDir(Paths::cacheDir()).removeRecursively();
        QDir().mkpath(Paths::cacheDir());
        const QString exportDir = m_dir.filePath(QStringLiteral("export"));
        QDir().mkpath(exportDir);
        LocalPipeline pipeline;
        pipeline.setProbeResults(probes);
        pipeline.setLastMediaPaths(paths);
        pipeline.setLastExportDir(exportDir);
        QVERIFY(ExportFolder::writeSegments(segments));
        QVERIFY(CoroTest::await(pipeline.buildTimelineFromSegmentsFile()));
        const QString outcome = pipeline.buildResult().value_or(QString());
        QJsonObject timeline;
        for (const QJsonValue& tl : m_resolve->read()[QStringLiteral("project")][QStringLiteral("timelines")].toArray())
            timeline = tl.toObject();
        const qint64 first = timeline[QStringLiteral("startFrame")].toInteger();
        QList<Landed> fromBuild;
        QList<double> buildSourceTolerance;
        QList<double> buildRecordTolerance;
        for (const QJsonValue& v : FakeResolve::trackItems(timeline, QStringLiteral("audio"))) {
            const QJsonObject item = v.toObject();
            const MediaFileInfo& file = files[item[QStringLiteral("clip")].toString().mid(1).toLongLong()];
            const FrameRate clipRate = rateOf(file.path, projectRate);
            fromBuild.append(Landed{file.path, double(item[QStringLiteral("leftOffset")].toInteger()) / clipRate.fps(),
                                    double(item[QStringLiteral("start")].toInteger() - first) / projectRate.fps(),
                                    double(item[QStringLiteral("end")].toInteger() - first) / projectRate.fps()});
            buildSourceTolerance.append(frameTolerance(clipRate));
            // A clip slower than the timeline lasts a whole number of its own frames, which Resolve
            // rounds to the timeline's: its end can only come within one timeline frame of the story.
            buildRecordTolerance.append(clipRate.fps() < projectRate.fps() ? 2 * frameTolerance(projectRate)
                                                                            : frameTolerance(projectRate));
        }
        problem = outcome.startsWith(QStringLiteral("✓ ")) ? QString() : QStringLiteral("build: ") + outcome;
        if (problem.isEmpty())
            problem = compare(QStringLiteral("build"), fromBuild, story, [&](qsizetype i, bool source) {
                return source ? buildSourceTolerance.value(i) : buildRecordTolerance.value(i);
            });
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
};

ORELO_TEST_MAIN(TestStoryFrames)
#include "tst_storyframes.moc"
