// Mining runs end to end: real speech files, real ffmpeg/ffprobe, and loopback stand-ins for the
// transcription and Messages endpoints.

#include "CoroTest.h"
#include "FakeHttpServer.h"
#include "MediaFixtures.h"
#include "SpokenInterviews.h"
#include "SrtCheck.h"
#include "StandInPrograms.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "pipeline/LocalPipeline.h"
#include "pipeline/MineVersion.h"
#include "pipeline/MediaIngest.h"
#include "pipeline/ExportFolder.h"
#include "pipeline/ProjectStore.h"
#include "pipeline/WavFiles.h"
#include "platform/Paths.h"
#include "resolve/EDLExporter.h"
#include "resolve/MediaRecords.h"
#include "platform/Numbers.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace SpokenInterviews;

namespace {

qsizetype wordsIn(const QString& text)
{
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
}

QStringList logTexts(const LocalPipeline& p)
{
    QStringList out;
    for (const PipelineLog& l : p.logs())
        out.append(l.text);
    return out;
}

// Whether `wanted` (text, colour) appear in the log in this order, possibly with other lines between.
QString missingFromLog(const LocalPipeline& p, const QList<QPair<QString, QString>>& wanted)
{
    qsizetype at = 0;
    for (const auto& [text, color] : wanted) {
        while (at < p.logs().size() && p.logs().at(at).text != text)
            ++at;
        if (at == p.logs().size())
            return QStringLiteral("missing or out of order: ") + text;
        if (p.logs().at(at).colorKey() != color)
            return QStringLiteral("colour of \"%1\": %2").arg(text, p.logs().at(at).colorKey());
        ++at;
    }
    return {};
}

// Whether `wanted` appear in `values` in this order.
template <class T>
bool inOrder(const QList<T>& values, const QList<T>& wanted)
{
    qsizetype at = 0;
    for (const T& w : wanted) {
        while (at < values.size() && !(values.at(at) == w))
            ++at;
        if (at == values.size())
            return false;
        ++at;
    }
    return true;
}

// Records every step and progress value the pipeline publishes.
struct Recorder {
    QList<PipelineStep> steps;
    QList<double> progress;
    QMetaObject::Connection a, b;
    explicit Recorder(LocalPipeline& p)
    {
        a = QObject::connect(&p, &LocalPipeline::stepChanged, [this, &p] { steps.append(p.step()); });
        b = QObject::connect(&p, &LocalPipeline::progressChanged, [this, &p] { progress.append(p.progress()); });
    }
    ~Recorder()
    {
        QObject::disconnect(a);
        QObject::disconnect(b);
    }
};

bool isSegmentRequest(const FakeHttpServer::Request& r)
{
    return r.body.contains("name=\"timestamp_granularities[]\"\r\n\r\nsegment");
}

// The audio of each word-timing request, in the order they were sent.
QList<QByteArray> wordAudio(const FakeHttpServer& server)
{
    // By the cut's name: the requests arrive in any order.
    QMap<QByteArray, QByteArray> byName;
    const QByteArray head = "Content-Type: audio/wav\r\n\r\n";
    for (const auto& r : server.requestsTo("POST", kTranscriptions)) {
        if (isSegmentRequest(r))
            continue;
        const qsizetype name = r.body.indexOf("filename=\"");
        const qsizetype from = r.body.indexOf(head) + head.size();
        byName.insert(r.body.mid(name, r.body.indexOf('"', name + 10) - name),
                      r.body.mid(from, r.body.lastIndexOf("\r\n--") - from));
    }
    return byName.values();
}

// The reel and source-in columns of each event of an EDL.
QStringList edlSources(const QString& edl)
{
    QStringList out;
    for (const QString& l : edl.split(QLatin1Char('\n'))) {
        const QStringList columns = l.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (columns.size() == 8 && columns.at(3) == QLatin1String("C"))
            out.append(columns.at(1) + QLatin1Char(' ') + columns.at(4));
    }
    return out;
}

// A transcription's answer of one line.
auto heardAnswer(double start, double end, const QString& text)
{
    return FakeHttpServer::json(QJsonObject{{QStringLiteral("text"), text},
                                            {QStringLiteral("language"), QStringLiteral("english")},
                                            {QStringLiteral("segments"), QJsonArray{line(start, end, text)}}});
}

// A story of one moment, `text` from `start` to `end` seconds.
QJsonObject oneMomentStory(double start, double end, const QString& text)
{
    const QJsonObject moment{{QStringLiteral("index"), 0}, {QStringLiteral("startTime"), start},
                             {QStringLiteral("endTime"), end}, {QStringLiteral("sourceClip"), QStringLiteral("source")},
                             {QStringLiteral("transcript"), text}, {QStringLiteral("translation"), text}};
    return QJsonObject{
        {QStringLiteral("segments"), QJsonArray{moment}},
        {QStringLiteral("structure"),
         QJsonObject{{QStringLiteral("acts"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("One")},
                                                                     {QStringLiteral("segments"), QJsonArray{0}}}}},
                     {QStringLiteral("totalDuration"), end - start}}},
        {QStringLiteral("subtitles"), QJsonArray{}},
        {QStringLiteral("estimatedDuration"), end - start}};
}

// The loudest sample of a WAV with the plain 44-byte header.
int peakOf(const QByteArray& wav)
{
    int peak = 0;
    for (qsizetype i = 44; i + 1 < wav.size(); i += 2)
        peak = std::max(peak, std::abs(int(qint16(quint8(wav.at(i)) | (quint8(wav.at(i + 1)) << 8)))));
    return peak;
}

// The loudest sample of the audio each transcription request of segments carried, in the order
// they were sent.
QList<int> segmentAudioPeaks(const FakeHttpServer& server)
{
    QList<int> peaks;
    const QByteArray head = "Content-Type: audio/wav\r\n\r\n";
    for (const auto& r : server.requestsTo("POST", kTranscriptions)) {
        if (!isSegmentRequest(r))
            continue;
        const qsizetype from = r.body.indexOf(head) + head.size();
        peaks.append(peakOf(r.body.mid(from, r.body.lastIndexOf("\r\n--") - from)));
    }
    return peaks;
}

// A story of one moment, "second", from 300.2 to 300.8 s: the last second of a 301 s take.
QJsonObject lateMomentStory()
{
    const QJsonObject moment{{QStringLiteral("index"), 0}, {QStringLiteral("startTime"), 300.2},
                             {QStringLiteral("endTime"), 300.8}, {QStringLiteral("sourceClip"), QStringLiteral("source")},
                             {QStringLiteral("transcript"), QStringLiteral("second")},
                             {QStringLiteral("translation"), QStringLiteral("second")}};
    return QJsonObject{
        {QStringLiteral("segments"), QJsonArray{moment}},
        {QStringLiteral("structure"),
         QJsonObject{{QStringLiteral("acts"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("One")},
                                                                     {QStringLiteral("segments"), QJsonArray{0}}}}},
                     {QStringLiteral("totalDuration"), 0.6}}},
        {QStringLiteral("subtitles"), QJsonArray{}},
        {QStringLiteral("estimatedDuration"), 0.6}};
}

} // namespace

class TestRuns : public QObject {
    Q_OBJECT

    QTemporaryDir m_media;
    QTemporaryDir m_bin;
    FakeHttpServer* m_server = nullptr; // a fresh one per test, so no answer is left queued
    SpokenInterviews::Media m_interviews; // a recorder WAV with a start timecode, a camera movie without one
    QString m_pythonMarker;

    [[nodiscard]] QStringList media() const { return {m_interviews.river, m_interviews.laugh}; }

    // What the transcription endpoint hears in the joined audio: speech then silence, twice. The
    // river's last spoken second goes with its silence, so that line is quieter than both spoken
    // lines and the story's energy audit keeps them.
    [[nodiscard]] QJsonObject heard() const
    {
        const SpokenInterviews::Media& m = m_interviews;
        const QJsonArray lines{line(0, m.riverSpeech - 1, kRiverText),
                               line(m.riverSpeech - 1, m.riverLength, QStringLiteral("...")),
                               line(m.riverLength, m.riverLength + m.laughSpeechLength, kLaughText),
                               line(m.riverLength + m.laughSpeechLength, m.riverLength + m.laughLength, QStringLiteral("..."))};
        return {{QStringLiteral("text"), kRiverText + QLatin1Char(' ') + kLaughText},
                {QStringLiteral("language"), QStringLiteral("english")},
                {QStringLiteral("segments"), lines}};
    }

    // The model's story: the father's laugh first, then the river, each exactly a line it heard.
    [[nodiscard]] QJsonObject story() const
    {
        const QJsonObject laugh{{QStringLiteral("index"), 0},
                                {QStringLiteral("startTime"), m_interviews.riverLength + 0.05},
                                {QStringLiteral("endTime"), m_interviews.riverLength + m_interviews.laughSpeechLength},
                                {QStringLiteral("sourceClip"), QStringLiteral("source")},
                                {QStringLiteral("transcript"), kLaughText},
                                {QStringLiteral("translation"), kLaughText},
                                {QStringLiteral("chapter"), QStringLiteral("The Plan")}};
        const QJsonObject river{{QStringLiteral("index"), 1},
                                {QStringLiteral("startTime"), 0.0},
                                {QStringLiteral("endTime"), m_interviews.riverSpeech},
                                {QStringLiteral("sourceClip"), QStringLiteral("source")},
                                {QStringLiteral("transcript"), kRiverText},
                                {QStringLiteral("translation"), QStringLiteral("Le fleuve était froid ce matin-là.")}};
        const QJsonObject structure{
            {QStringLiteral("acts"),
             QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Morning")},
                                    {QStringLiteral("segments"), QJsonArray{0, 1}}}}},
            {QStringLiteral("totalDuration"), m_interviews.riverSpeech + m_interviews.laughSpeechLength}};
        return {{QStringLiteral("segments"), QJsonArray{laugh, river}},
                {QStringLiteral("structure"), structure},
                {QStringLiteral("subtitles"), QJsonArray{}},
                {QStringLiteral("estimatedDuration"), m_interviews.riverSpeech + m_interviews.laughSpeechLength}};
    }

    // Word timings, seconds from each segment's start, for the word pass in story order.
    void queueWordAnswers()
    {
        // By the cut each carries: the word requests travel side by side.
        m_server->respondWhen("POST", kTranscriptions, "filename=\"word_seg_0.wav\"",
                              FakeHttpServer::json(wordsAnswer(kLaughText, 0.1, 0.28)));
        m_server->respondWhen("POST", kTranscriptions, "filename=\"word_seg_1.wav\"",
                              FakeHttpServer::json(wordsAnswer(kRiverText, 0.1, 0.28)));
    }

    // A saved project of the two files with the transcript the transcription heard.
    [[nodiscard]] SavedProject interviewProject() const
    {
        SavedProject project;
        project.timeline = QStringLiteral("Interview A");
        project.createdAt = 1700000000;
        project.language = QStringLiteral("en");
        project.mediaPaths = media();
        for (const QJsonValue& l : heard()[QStringLiteral("segments")].toArray())
            project.transcript.append(CachedSegment{l[QStringLiteral("start")].toDouble(), l[QStringLiteral("end")].toDouble(),
                                                    l[QStringLiteral("text")].toString()});
        project.presetId = QStringLiteral("corporate");
        project.targetMinutes = 5;
        return project;
    }

    // The folder a mine of these dropped files saves into.
    [[nodiscard]] static QString droppedFolder(const QStringList& files)
    {
        const QString name = LocalPipeline::droppedFilesName(files);
        return ProjectStore::projectFolder(name, ProjectStore::droppedFilesOwner(name, files));
    }

    // A camera's take of the laugh whose first sound stream is digital silence and whose second
    // holds the speech, as a camera writes two inputs.
    [[nodiscard]] MediaFixtures::Made talkOnSecondStream() const
    {
        return MediaFixtures::cameraWithSoundStreams(
            m_media.path(), m_interviews.laughSpeechLength + 3,
            {QStringLiteral("anullsrc=sample_rate=48000:channel_layout=mono"), MediaFixtures::soundOf(m_interviews.laughSpeech)});
    }

    [[nodiscard]] static QCoro::Task<void> mineFiles(LocalPipeline& p, QStringList files,
                                                     MiningMode mode = MiningMode::fullMine)
    {
        return p.run(std::move(files), mode, 3.0, QStringLiteral("auto"), StyleSliders{}, QStringLiteral("campfire"),
                     QString(), false, QString());
    }

private slots:
    void initTestCase()
    {
        m_interviews = SpokenInterviews::make(m_media.path());
        QVERIFY2(m_interviews, qPrintable(m_interviews.error));
        QVERIFY(m_interviews.riverSpeech > 5.5 && m_interviews.laughSpeechLength > 5.5);

        // Any python3 found on PATH leaves a mark, so a run that must not touch Resolve can prove it.
        m_pythonMarker = m_bin.filePath(QStringLiteral("python3-started"));
        QFile shim(m_bin.filePath(QStringLiteral("python3")));
        QVERIFY(shim.open(QIODevice::WriteOnly));
        shim.write("#!/bin/sh\ntouch '" + m_pythonMarker.toUtf8() + "'\nexec /usr/bin/python3 \"$@\"\n");
        shim.close();
        shim.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("PATH", m_bin.path().toUtf8() + ':' + qgetenv("PATH"));
    }

    void init()
    {
        QDir(Paths::cacheDir()).removeRecursively();
        QDir(Paths::exportsDir()).removeRecursively();
        QFile::remove(m_pythonMarker);
        delete m_server;
        m_server = new FakeHttpServer(this);
        QVERIFY(m_server->isListening());
        SpokenInterviews::useServer(*m_server);
    }

    void droppedFilesName_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("name");
        QTest::addRow("one file") << QStringList{"/Media/Interview.take2.wav"} << "Interview.take2";
        QTest::addRow("repeated extension") << QStringList{"/Media/take.wav.wav"} << "take";
        QTest::addRow("no extension") << QStringList{"/Media/README"} << "README";
        QTest::addRow("three files") << QStringList{"/a.wav", "/b.wav", "/c.mov"} << "Dropped Files (3)";
        QTest::addRow("none") << QStringList{} << "Dropped Files (0)";
    }
    void droppedFilesName()
    {
        QFETCH(QStringList, paths);
        QFETCH(QString, name);
        QCOMPARE(LocalPipeline::droppedFilesName(paths), name);
    }

    // The mode only names the run; a run over nothing ends at the extraction.
    void firstLineAndEarlyFailure_data()
    {
        QTest::addColumn<MiningMode>("mode");
        QTest::addColumn<QString>("first");
        QTest::addRow("full") << MiningMode::fullMine << "$ orelo mine --files 0 --mode full-mine";
        QTest::addRow("story") << MiningMode::storyMine << "$ orelo mine --files 0 --mode story-mine";
        QTest::addRow("structure") << MiningMode::structure << "$ orelo mine --files 0 --mode structure";
        QTest::addRow("audit") << MiningMode::audit << "$ orelo mine --files 0 --mode audit-mine";
    }
    void firstLineAndEarlyFailure()
    {
        QFETCH(MiningMode, mode);
        QFETCH(QString, first);
        LocalPipeline p;
        p.log(QStringLiteral("left from before"));
        QVERIFY(CoroTest::await(mineFiles(p, {}, mode)));
        QCOMPARE(p.logs().at(1).text, first);
        QCOMPARE(p.logs().at(1).kind, LogKind::dim);
        QCOMPARE(p.logs().at(2).text, QStringLiteral("Using 0 dropped files..."));
        QCOMPARE(p.logs().last().text, QStringLiteral("✗ Audio extraction failed"));
        QCOMPARE(p.logs().last().kind, LogKind::accent);
        QCOMPARE(p.step(), PipelineStep::error);
        QCOMPARE(p.errorMessage(), std::optional<QString>(QStringLiteral("Audio extraction failed")));
        QCOMPARE(p.progress(), 0.05);
        QCOMPARE(p.lastMediaPaths(), std::optional<QStringList>(QStringList{}));
        QVERIFY(m_server->requests().isEmpty());
    }

    void filesRunEndToEnd()
    {
        m_server->respond("POST", kTranscriptions, FakeHttpServer::json(heard()));
        queueWordAnswers();
        m_server->setDefault("POST", kMessages, messagesAnswer(story()));

        LocalPipeline p;
        {
            Recorder record(p);
            QVERIFY(CoroTest::await(mineFiles(p, media())));
            QCOMPARE(record.steps, (QList<PipelineStep>{PipelineStep::connecting, PipelineStep::extracting,
                                                        PipelineStep::chunking, PipelineStep::transcribing,
                                                        PipelineStep::analyzing, PipelineStep::translating,
                                                        PipelineStep::building, PipelineStep::complete}));
            QVERIFY2(inOrder(record.progress, {0.02, 0.05, 0.1, 0.15, 0.45, 0.7, 0.85, 1.0}),
                     qPrintable(QDebug::toString(record.progress)));
        }
        QCOMPARE(p.step(), PipelineStep::complete);
        QCOMPARE(p.progress(), 1.0);
        QVERIFY(!p.errorMessage());

        const QString folder = Paths::exportsDir() + QStringLiteral("/Dropped Files (2)");
        const qsizetype spokenWords = wordsIn(kRiverText) + wordsIn(kLaughText);
        const qsizetype transcriptWords = spokenWords + 2; // and the two "..." lines
        const double megabytes = QFileInfo(MediaIngest::extractedAudioPath()).size() / 1000000.0;
        const auto axis = MediaIngest::extractedAxis();
        QVERIFY(axis);
        QCOMPARE(axis->paths(), media());
        const QString clipMap = QStringLiteral("📋 Source clip map: river.wav: 0.0s–%1s, laugh.mov: %1s–%2s")
                                    .arg(Numbers::fixed(std::round(axis->files().at(0).end), 1),
                                         Numbers::fixed(std::round(axis->files().at(1).end), 1));
        const QString wanted = missingFromLog(
            p, {{"$ orelo mine --files 2 --mode full-mine", "dim"},
                {"Using 2 dropped files...", "muted"},
                {"  → river.wav", "dim"},
                {"  → laugh.mov", "dim"},
                {"Extracting audio from files...", "muted"},
                {"Audio extracted — " + Numbers::fixed(megabytes, 1) + " MB", "muted"},
                {"Preparing audio chunks...", "muted"},
                {"Split into 1 chunk for Whisper", "muted"},
                {"⛏ Transcribing with Whisper...", "accent"},
                {QStringLiteral("4 segments · %1 words").arg(transcriptWords), "muted"},
                {"⛏ Claude analyzing story structure...", "accent"},
                {clipMap, "muted"},
                {"💎 Found 1 acts · 2 moments", "accent"},
                {"⛏ Re-transcribing selected moments at word level...", "accent"},
                {QStringLiteral("✓ %1 words transcribed across 2 segments").arg(spokenWords), "green"},
                {"✓ Exported SRT, transcript, and story brief", "green"},
                {"  Wrote 2 segments to cache", "dim"}});
        QVERIFY2(wanted.isEmpty(), qPrintable(wanted + "\n" + logTexts(p).join('\n')));
        QCOMPARE(p.logs().first().text, QStringLiteral("$ orelo mine --files 2 --mode full-mine"));
        QCOMPARE(logTexts(p).mid(p.logs().size() - 2),
                 (QStringList{"Segments file written — ready for export", "✓ Complete — we found gems!"}));
        QCOMPARE(p.logs().last().kind, LogKind::green);

        // What the model was given are the lines the transcription heard.
        const auto asked = m_server->requestsTo("POST", kMessages);
        QCOMPARE(asked.size(), 1);
        const QString prompt = QString::fromUtf8(asked.first().body);
        QVERIFY(prompt.contains(kRiverText.left(40)) && prompt.contains(kLaughText.left(40)));

        // Published state.
        QCOMPARE(p.lastMediaPaths(), std::optional<QStringList>(media()));
        QCOMPARE(p.lastExportDir(), std::optional<QString>(folder));
        QVERIFY(p.results());
        QCOMPARE(p.results()->segments.size(), 2);
        QCOMPARE(p.results()->segments.at(0).sourceClip, QStringLiteral("laugh.mov"));
        QCOMPARE(p.results()->segments.at(1).sourceClip, QStringLiteral("river.wav"));
        QVERIFY(p.lastTranscript());
        QCOMPARE(p.lastTranscript()->segments.size(), 4);
        QCOMPARE(p.probeResults().size(), 2);
        QVERIFY(!p.buildResult());

        // The export folder.
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name),
                 (QStringList{"mining_results.json", "project.json", "story_brief.md", "subtitles.srt", "transcript.txt",
                              "word_timestamps.json"}));
        const SrtCheck::Result srt = SrtCheck::read(folder + QStringLiteral("/subtitles.srt"));
        QVERIFY2(srt.parsed, qPrintable(srt.error));
        QVERIFY2(srt.problems.isEmpty(), qPrintable(srt.problems.join("; ")));
        QVERIFY(srt.cues.size() >= 4);
        QVERIFY(srt.cues.first().text.startsWith(QStringLiteral("Nobody spoke")));
        QVERIFY(srt.cues.last().text.endsWith(QStringLiteral("matin-là.")));
        QVERIFY(TestFiles::read(folder + QStringLiteral("/transcript.txt"))
                    .startsWith("# Full Transcript\n\n[0:00] " + kRiverText.toUtf8() + "\n"));
        const QString brief = QString::fromUtf8(TestFiles::read(folder + QStringLiteral("/story_brief.md")));
        QVERIFY(brief.startsWith(QStringLiteral("# Story Brief — Dropped Files (2)\n\n")));
        QVERIFY(brief.contains(QStringLiteral("### Morning\nSegments: 0, 1\n")));
        QCOMPARE(MiningResults::decode(TestFiles::read(folder + QStringLiteral("/mining_results.json"))).segments.size(), 2);

        const SavedProject project = SavedProject::decode(TestFiles::read(folder + QStringLiteral("/project.json")));
        QCOMPARE(project.timeline, QStringLiteral("Dropped Files (2)"));
        QCOMPARE(project.mediaPaths, media());
        QCOMPARE(project.transcript.size(), 4);
        QCOMPARE(project.presetId, std::optional<QString>(QStringLiteral("campfire")));
        QCOMPARE(project.targetMinutes, 3.0);
        QVERIFY(project.results);
        QCOMPARE(project.results->segments.at(0).transcript, kLaughText);
        // Each moment is tied to its own file on the run's layout, which is kept with the files'
        // identities, so a reopened mine needs nothing of this run's caches.
        QCOMPARE(project.layout, axis);
        QCOMPARE(project.files.size(), 2);
        QCOMPARE(project.files.at(1).path, m_interviews.laugh);
        QCOMPARE(project.files.at(1).size, QFileInfo(m_interviews.laugh).size());
        QVERIFY(project.files.at(1).hasVideo && project.files.at(1).duration > 0);
        const StorySegment& laugh = project.results->segments.at(0);
        QCOMPARE(laugh.sourcePath, m_interviews.laugh);
        QVERIFY(qAbs(*laugh.sourceIn - (m_interviews.riverLength + 0.05 - axis->files().at(1).start)) < 1e-6);
        QCOMPARE(project.results->segments.at(1).sourcePath, m_interviews.river);
        QCOMPARE(*project.results->segments.at(1).sourceIn, 0.0);

        // The segments file: story order, the clip each starts in (the timecode does not reorder).
        const QJsonArray segments = QJsonDocument::fromJson(TestFiles::read(ExportFolder::segmentsFilePath())).array();
        QCOMPARE(segments.size(), 2);
        QCOMPARE(segments.at(0)[QStringLiteral("index")].toInteger(), 0);
        QCOMPARE(segments.at(0)[QStringLiteral("sourceClip")].toString(), QStringLiteral("laugh.mov"));
        QCOMPARE(segments.at(0)[QStringLiteral("chapter")].toString(), QStringLiteral("The Plan"));
        QCOMPARE(segments.at(1)[QStringLiteral("sourceClip")].toString(), QStringLiteral("river.wav"));
        QVERIFY(segments.at(1)[QStringLiteral("chapter")].isNull());
        QCOMPARE(segments.at(1)[QStringLiteral("endTime")].toDouble(), m_interviews.riverSpeech);
        QCOMPARE(segments.at(1)[QStringLiteral("sourcePath")].toString(), m_interviews.river);

        QVERIFY2(!QFileInfo::exists(m_pythonMarker), "a run from files started python3");
        QCOMPARE(m_server->requestsTo("POST", kTranscriptions).size(), 3);

        // The same files again, with another story: the transcript comes from the cache, the
        // earlier result is kept as a version.
        m_server->clearRequests();
        QJsonObject another = story();
        another[QStringLiteral("estimatedDuration")] = m_interviews.riverSpeech;
        m_server->setDefault("POST", kMessages, messagesAnswer(another));
        queueWordAnswers();
        {
            Recorder record(p);
            QVERIFY(CoroTest::await(mineFiles(p, media())));
            QCOMPARE(record.steps, (QList<PipelineStep>{PipelineStep::connecting, PipelineStep::analyzing,
                                                        PipelineStep::translating, PipelineStep::building,
                                                        PipelineStep::complete}));
            QVERIFY2(inOrder(record.progress, {0.02, 0.05, 0.45, 0.7, 0.85, 1.0}),
                     qPrintable(QDebug::toString(record.progress)));
        }
        QCOMPARE(p.step(), PipelineStep::complete);
        const QString hit = missingFromLog(p, {{"$ orelo mine --files 2 --mode full-mine", "dim"},
                                               {QStringLiteral("✓ Found cached transcript — 4 segments · %1 words").arg(transcriptWords), "green"},
                                               {"  Skipping audio extraction + Whisper (saved ~$1)", "dim"},
                                               {"⛏ Claude analyzing story structure...", "accent"},
                                               {"✓ Complete — we found gems!", "green"}});
        QVERIFY2(hit.isEmpty(), qPrintable(hit));
        for (const auto& r : m_server->requestsTo("POST", kTranscriptions))
            QVERIFY2(!isSegmentRequest(r), "the cached transcript was transcribed again");
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/mining_results_v1.json")));
        QVERIFY(!QFileInfo::exists(m_pythonMarker));
    }

    // A transcript with a chunk that failed serves its run but is not the file's transcript: it is
    // not cached, and the next run on the same file asks again for every chunk.
    void failedChunkIsNotCached_data()
    {
        QTest::addColumn<int>("firstChunk"); // the first chunk's answer status, on the first run only
        QTest::addRow("every chunk answers") << 200;
        QTest::addRow("first chunk answers 500") << 500;
    }
    void failedChunkIsNotCached()
    {
        QFETCH(int, firstChunk);
        // 301 s: two chunks.
        const auto audio = MediaFixtures::silence(m_media.path(), 301, QStringLiteral("long_pause.wav"));
        QVERIFY2(audio, qPrintable(audio.error));
        const QStringList files{audio.path};
        for (int run = 1; run <= 2; ++run) {
            m_server->clearRequests();
            m_server->respondWhen("POST", kTranscriptions, "filename=\"chunk_000.wav\"",
                                  run == 1 && firstChunk != 200 ? FakeHttpServer::text("upstream exploded", firstChunk)
                                                                : heardAnswer(0.5, 1.5, QStringLiteral("first")));
            m_server->respondWhen("POST", kTranscriptions, "filename=\"chunk_001.wav\"", heardAnswer(0.5, 1.5, QStringLiteral("second")));
            LocalPipeline p;
            // No story is asked for: the run ends after its transcript.
            CoroTest::await(mineFiles(p, files));
            QCOMPARE(p.errorMessage(), std::optional<QString>(QStringLiteral("Story analysis failed")));
            const qsizetype asked = std::count_if(m_server->requests().cbegin(), m_server->requests().cend(), isSegmentRequest);
            const auto cached = ProjectStore::loadCachedTranscript(files, {});
            if (run == 1) {
                QCOMPARE(asked, 2);
                const bool holed = firstChunk != 200;
                QCOMPARE(logTexts(p).contains(QStringLiteral(
                             "  ⚠ 1 chunk failed: this transcript is not cached, the next run transcribes again")),
                         holed);
                QCOMPARE(cached.has_value(), !holed);
            } else {
                // Only a whole transcript was kept; a holed one is asked for again, and then kept.
                QCOMPARE(asked, firstChunk == 200 ? 0 : 2);
                QVERIFY(cached);
                QCOMPARE(cached->segments.size(), 2);
                QCOMPARE(cached->segments.at(0).text, QStringLiteral("first"));
            }
        }
    }

    // A mine whose transcription lost a chunk keeps where the hole is. Mining it again asks for
    // that part alone, fills the hole, and says so; once whole, it is not asked for again.
    void remineTranscribesWhatFailed()
    {
        const auto audio = MediaFixtures::tone(m_media.path(), 301, -12, QStringLiteral("long_take.wav"));
        QVERIFY2(audio, qPrintable(audio.error));
        const QStringList files{audio.path};
        m_server->setDefault("POST", kMessages, messagesAnswer(lateMomentStory()));
        m_server->setDefault("POST", kTranscriptions, FakeHttpServer::json(wordsAnswer(QStringLiteral("second"), 0.1, 0.2)));
        m_server->respondWhen("POST", kTranscriptions, "filename=\"chunk_000.wav\"",
                              FakeHttpServer::text("upstream exploded", 500));
        m_server->respondWhen("POST", kTranscriptions, "filename=\"chunk_001.wav\"", heardAnswer(0.2, 0.8, QStringLiteral("second")));
        LocalPipeline first;
        CoroTest::await(mineFiles(first, files, MiningMode::storyMine));
        QCOMPARE(first.step(), PipelineStep::complete);
        const QString folder = droppedFolder(files);
        SavedProject saved = SavedProject::decode(TestFiles::read(folder + QStringLiteral("/project.json")));
        saved.folder = folder;
        QCOMPARE(saved.failedSpans, (QList<std::pair<double, double>>{{0.0, 300.0}}));
        QCOMPARE(saved.transcript.size(), 1);

        // Mined again: the lost five minutes are asked for, alone, cut from the extracted audio
        // in place: no ffmpeg run makes the cut.
        m_server->clearRequests();
        m_server->respondWhen("POST", kTranscriptions, "filename=\"missing_0.wav\"", heardAnswer(0.5, 1.5, QStringLiteral("first")));
        LocalPipeline again;
        {
            const QString real = Tools::ffmpeg();
            StandInPrograms tools;
            const QString runs = tools.marker(QStringLiteral("runs.txt"));
            QVERIFY(tools.add(QStringLiteral("ffmpeg"),
                              QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\nexec '%2' \"$@\"\n").arg(runs, real)));
            QVERIFY(CoroTest::await(again.runFromProject(saved, 1.0, StyleSliders{}, std::nullopt, QString(), false, QString()),
                                    std::chrono::seconds(60)));
            const QString ran = TestFiles::readText(runs);
            QVERIFY2(!ran.contains(QLatin1String("missing_")), qPrintable(ran));
        }
        QCOMPARE(again.step(), PipelineStep::complete);
        // The cut holds the first five minutes of the extracted audio, sample for sample.
        const auto missing = std::find_if(m_server->requests().cbegin(), m_server->requests().cend(),
                                          [](const FakeHttpServer::Request& r) { return r.body.contains("filename=\"missing_0.wav\""); });
        QVERIFY(missing != m_server->requests().cend());
        const qsizetype riff = missing->body.indexOf("RIFF");
        QVERIFY(riff >= 0);
        const QByteArray sent = missing->body.mid(riff, 44 + 300 * 16000 * 2);
        const QByteArray extracted = TestFiles::read(MediaIngest::extractedAudioPath());
        QCOMPARE(sent.size(), 44 + 300 * 16000 * 2);
        QCOMPARE(sent.left(44), WavFiles::header(300 * 16000 * 2));
        QVERIFY(sent.mid(44) == extracted.mid(44, 300 * 16000 * 2));
        const QStringList log = logTexts(again);
        QVERIFY2(!log.contains(QStringLiteral("  Skipping transcription (cached)")), qPrintable(log.join(u'\n')));
        const QString wanted = missingFromLog(again, {{"  ⚠ The saved transcript lacks 5.0 min whose transcription failed: asking again", "accent"},
                                                      {"✓ Transcribed what was missing — 1 segments", "green"}});
        QVERIFY2(wanted.isEmpty(), qPrintable(wanted + u'\n' + log.join(u'\n')));
        const qsizetype asked = std::count_if(m_server->requests().cbegin(), m_server->requests().cend(), isSegmentRequest);
        QCOMPARE(asked, 1);
        saved = SavedProject::decode(TestFiles::read(folder + QStringLiteral("/project.json")));
        saved.folder = folder;
        QVERIFY(saved.failedSpans.isEmpty());
        QCOMPARE(saved.transcript.size(), 2);
        QCOMPARE(saved.transcript.at(0).text, QStringLiteral("first"));
        QCOMPARE(saved.transcript.at(0).start, 0.5);

        // Whole now: nothing is asked for again.
        m_server->clearRequests();
        LocalPipeline whole;
        QVERIFY(CoroTest::await(whole.runFromProject(saved, 1.0, StyleSliders{}, std::nullopt, QString(), false, QString()),
                                std::chrono::seconds(60)));
        QVERIFY(logTexts(whole).contains(QStringLiteral("  Skipping transcription (cached)")));
        QCOMPARE(std::count_if(m_server->requests().cbegin(), m_server->requests().cend(), isSegmentRequest), 0);
    }

    // A hole in a saved transcript is asked only of the take the mine heard: with another take of
    // the same length in its place, the hole stays, the mine keeps it, and the log says why.
    void remineLeavesAHoleOfAReplacedTake()
    {
        QTemporaryDir card;
        const auto audio = MediaFixtures::tone(card.path(), 301, -12, QStringLiteral("long_take.wav"));
        QVERIFY2(audio, qPrintable(audio.error));
        const QStringList files{audio.path};
        m_server->setDefault("POST", kMessages, messagesAnswer(lateMomentStory()));
        m_server->setDefault("POST", kTranscriptions, FakeHttpServer::json(wordsAnswer(QStringLiteral("second"), 0.1, 0.2)));
        m_server->respondWhen("POST", kTranscriptions, "filename=\"chunk_000.wav\"",
                              FakeHttpServer::text("upstream exploded", 500));
        m_server->respondWhen("POST", kTranscriptions, "filename=\"chunk_001.wav\"", heardAnswer(0.2, 0.8, QStringLiteral("second")));
        LocalPipeline first;
        CoroTest::await(mineFiles(first, files, MiningMode::storyMine));
        QCOMPARE(first.step(), PipelineStep::complete);
        const QString folder = droppedFolder(files);
        SavedProject saved = SavedProject::decode(TestFiles::read(folder + QStringLiteral("/project.json")));
        saved.folder = folder;
        QCOMPARE(saved.failedSpans, (QList<std::pair<double, double>>{{0.0, 300.0}}));

        // Another take of the same length, louder, in its place.
        QVERIFY(MediaFixtures::tone(card.path(), 301, -6, QStringLiteral("long_take.wav")));
        m_server->clearRequests();
        m_server->respondWhen("POST", kTranscriptions, "filename=\"missing_0.wav\"", heardAnswer(0.5, 1.5, QStringLiteral("first")));
        LocalPipeline again;
        QVERIFY(CoroTest::await(again.runFromProject(saved, 1.0, StyleSliders{}, std::nullopt, QString(), false, QString()),
                                std::chrono::seconds(60)));
        QCOMPARE(again.step(), PipelineStep::complete);
        const QStringList log = logTexts(again);
        QVERIFY2(log.contains(QStringLiteral("  ⚠ The saved transcript still lacks 5.0 min (long_take.wav has changed "
                                             "since this mine was made): moments there cannot be found")),
                 qPrintable(log.join(u'\n')));
        QVERIFY(log.filter(QStringLiteral("✓ Transcribed what was missing")).isEmpty());
        QCOMPARE(std::count_if(m_server->requests().cbegin(), m_server->requests().cend(), isSegmentRequest), 0);
        saved = SavedProject::decode(TestFiles::read(folder + QStringLiteral("/project.json")));
        QCOMPARE(saved.failedSpans, (QList<std::pair<double, double>>{{0.0, 300.0}}));
        QCOMPARE(saved.transcript.size(), 1);
    }

    // A card dumped again after the mine: its movie is another recording now. Mining again takes
    // each moment's words from the file the moment was taken from, and none from the new
    // recording: that moment gets no words, and the log says why.
    void remineAfterRedumpTakesNoWordsFromTheNewRecording()
    {
        QTemporaryDir card;
        const QString river = card.filePath(QStringLiteral("river.wav"));
        const QString laugh = card.filePath(QStringLiteral("laugh.mov"));
        QVERIFY(QFile::copy(m_interviews.river, river));
        QVERIFY(QFile::copy(m_interviews.laugh, laugh));
        m_server->respond("POST", kTranscriptions, FakeHttpServer::json(heard()));
        queueWordAnswers();
        m_server->setDefault("POST", kMessages, messagesAnswer(story()));
        LocalPipeline first;
        CoroTest::await(mineFiles(first, {river, laugh}));
        QCOMPARE(first.step(), PipelineStep::complete);
        const QString folder = droppedFolder({river, laugh});
        SavedProject saved = SavedProject::decode(TestFiles::read(folder + QStringLiteral("/project.json")));
        saved.folder = folder;

        QVERIFY(QFile::remove(laugh));
        // Another take of the same words, longer, as a camera dumps it again.
        QVERIFY(MediaFixtures::video(card.path(), m_interviews.laughLength + 2, QStringLiteral("02:00:00:00"), 25,
                                     QStringLiteral("laugh.mov"), m_interviews.laughSpeech));
        m_server->clearRequests();
        queueWordAnswers();
        LocalPipeline again;
        QVERIFY(CoroTest::await(again.runFromProject(saved, 1.0, StyleSliders{}, std::nullopt, QString(), false, QString()),
                                std::chrono::seconds(60)));
        QCOMPARE(again.step(), PipelineStep::complete);
        const QStringList log = logTexts(again);
        QVERIFY2(log.contains(QStringLiteral("  ⚠ No words for segment 1: laugh.mov has changed since this mine was made (")
                              + laugh + u')'),
                 qPrintable(log.join(u'\n')));
        QVERIFY2(wordAudio(*m_server).size() == 1, qPrintable(log.join(u'\n')));
        const QJsonArray words = QJsonDocument::fromJson(TestFiles::read(WordTiming::fileIn(folder))).array();
        QCOMPARE(words.size(), 1);
        QCOMPARE(words.at(0)[QStringLiteral("segmentIndex")].toInteger(), 1);
    }

    // A take replaced by another of the same length after its sound was extracted: the mine is of
    // the take it heard. The new one is "changed" already in the run that makes the mine (no words
    // from it, nothing cut from it), on reopening, and in the transcript cache, which keeps the
    // heard take's stamps so that a fresh mine transcribes the new take instead of taking the old
    // take's lines for it.
    void takeReplacedAfterItWasHeard_data()
    {
        QTest::addColumn<QString>("during"); // the request that is out when the take is replaced
        QTest::addRow("while it is transcribed") << kTranscriptions;
        QTest::addRow("while its story is told") << kMessages;
    }
    void takeReplacedAfterItWasHeard()
    {
        QFETCH(QString, during);
        QTemporaryDir card;
        QTemporaryDir elsewhere;
        const QString river = card.filePath(QStringLiteral("river.wav"));
        const QString laugh = card.filePath(QStringLiteral("laugh.mov"));
        const QString heardTake = elsewhere.filePath(QStringLiteral("heard.mov"));
        QVERIFY(QFile::copy(m_interviews.river, river));
        QVERIFY(QFile::copy(m_interviews.laugh, laugh));
        QVERIFY(QFile::copy(m_interviews.laugh, heardTake));
        // Another take, as long, at the same rate, with other sound.
        const auto other = MediaFixtures::video(elsewhere.path(), m_interviews.laughSpeechLength + 3, QString(), 25,
                                                QStringLiteral("laugh.mov"));
        QVERIFY2(other, qPrintable(other.error));
        QVERIFY(std::abs(durationOf(other.path) - m_interviews.laughLength) < 0.001);

        const QStringList files{river, laugh};
        m_server->respond("POST", kTranscriptions, FakeHttpServer::json(heard()));
        queueWordAnswers();
        m_server->setDefault("POST", kMessages, messagesAnswer(story()));
        bool replaced = false;
        const auto connection = connect(m_server, &FakeHttpServer::requestReceived, this, [&](int i) {
            const FakeHttpServer::Request& r = m_server->requests().at(i);
            if (replaced || r.path != during || (during == kTranscriptions && !isSegmentRequest(r)))
                return;
            replaced = QFile::remove(laugh) && QFile::rename(other.path, laugh);
        });
        LocalPipeline p;
        QVERIFY(CoroTest::await(mineFiles(p, files)));
        disconnect(connection);
        QVERIFY(replaced);
        QCOMPARE(p.step(), PipelineStep::complete);

        // What the run keeps of the take is the take it heard.
        const FileIdentity* kept = identityOf(p.fileIdentities(), laugh);
        QVERIFY(kept);
        QCOMPARE(kept->fingerprint, contentFingerprint(heardTake));
        const QStringList log = logTexts(p);
        QVERIFY2(log.contains(QStringLiteral("  ⚠ No words for segment 1: laugh.mov has changed since this mine was made (")
                              + laugh + u')'),
                 qPrintable(log.join(u'\n')));
        const QList<MediaFileInfo> records = MediaRecords::of(files, p.probeResults(), p.fileIdentities());
        QCOMPARE(records.at(1).unavailable, changedWords());
        QVERIFY(records.at(0).unavailable.isEmpty());

        // Reopened, the mine says the same.
        SavedProject saved = SavedProject::decode(TestFiles::read(droppedFolder(files) + QStringLiteral("/project.json")));
        QCOMPARE(changedSince(ProjectStore::mineIdentities(saved), laugh, p.probeResults().value(laugh)),
                 std::optional<QString>(changedWords()));

        // The cache's stamp of the take is the heard one's; a fresh mine hears the new take.
        const QJsonObject entry =
            QJsonDocument::fromJson(TestFiles::read(ProjectStore::cacheDir(files) + QStringLiteral("/transcript.json"))).object();
        QString stamped;
        for (const QJsonValue& stamp : entry[QStringLiteral("media")].toArray()) {
            if (stamp[QStringLiteral("path")].toString() == laugh)
                stamped = stamp[QStringLiteral("fingerprint")].toString();
        }
        QCOMPARE(stamped, contentFingerprint(heardTake));
        m_server->clearRequests();
        m_server->respond("POST", kTranscriptions, FakeHttpServer::json(heard()));
        queueWordAnswers();
        LocalPipeline fresh;
        QVERIFY(CoroTest::await(mineFiles(fresh, files)));
        QVERIFY2(logTexts(fresh).filter(QStringLiteral("✓ Found cached transcript")).isEmpty(),
                 qPrintable(logTexts(fresh).join(u'\n')));
        QCOMPARE(std::count_if(m_server->requests().cbegin(), m_server->requests().cend(), isSegmentRequest), 1);
    }

    // A file written to while its sound is read is read again, once; one that is still being
    // written to (a card still being copied in) is refused with the reason, not partly mined.
    void fileWrittenWhileItIsRead_data()
    {
        QTest::addColumn<bool>("stillCopied"); // else only the first reading finds it written to
        QTest::addRow("once") << false;
        QTest::addRow("still being copied in") << true;
    }
    void fileWrittenWhileItIsRead()
    {
        QFETCH(bool, stillCopied);
        QTemporaryDir card;
        const auto take = MediaFixtures::tone(card.path(), 4, -12, QStringLiteral("take.wav"));
        QVERIFY2(take, qPrintable(take.error));
        m_server->setDefault("POST", kTranscriptions,
                             FakeHttpServer::json(QJsonObject{{QStringLiteral("text"), QStringLiteral("tone")},
                                                              {QStringLiteral("language"), QStringLiteral("english")},
                                                              {QStringLiteral("segments"), QJsonArray{line(0.5, 1.5, QStringLiteral("tone"))}}}));
        const QString real = Tools::ffmpeg();
        StandInPrograms tools;
        // The extraction's decode of the take appends to it as it starts; so does its reading
        // again while it is still being copied in.
        QVERIFY(tools.add(QStringLiteral("ffmpeg"),
                          QStringLiteral("#!/bin/sh\ntake=0\nfirst=0\nagain=0\nfor a in \"$@\"; do\n"
                                         "  [ \"$a\" = '%1' ] && take=1\n"
                                         "  case \"$a\" in */early_*|*/part_*) first=1;; */again_*) again=1;; esac\ndone\n"
                                         "if [ $take = 1 ] && { [ $first = 1 ] || [ %2$again = 11 ]; }; then printf 'more' >> '%1'; fi\n"
                                         "exec '%3' \"$@\"\n")
                              .arg(take.path, stillCopied ? QStringLiteral("1") : QStringLiteral("0"), real)));
        LocalPipeline p;
        CoroTest::await(mineFiles(p, {take.path}));
        const QStringList log = logTexts(p);
        QVERIFY2(log.contains(QStringLiteral("  ⚠ take.wav changed while its sound was read: reading it again")),
                 qPrintable(log.join(u'\n')));
        if (!stillCopied) {
            // Heard whole the second time: that is the file the mine keeps and the cache names.
            QCOMPARE(p.errorMessage(), std::optional<QString>(QStringLiteral("Story analysis failed")));
            const auto cached = ProjectStore::loadCachedTranscript({take.path}, {});
            QVERIFY(cached);
        } else {
            QCOMPARE(p.step(), PipelineStep::error);
            QCOMPARE(p.errorMessage(),
                     std::optional<QString>(QStringLiteral("Audio extraction failed: take.wav changed while its sound was "
                                                           "read (is it still being copied?): mine it again once it is whole")));
            QCOMPARE(std::count_if(m_server->requests().cbegin(), m_server->requests().cend(), isSegmentRequest), 0);
            QVERIFY(!ProjectStore::loadCachedTranscript({take.path}, {}));
        }
    }

    // The same files listed the other way round hit the cache of the first run. Its transcript's
    // times lie on the first run's axis, so the words, the clip map, the saved project, the
    // build's axis and the edit lists all keep that order.
    void reorderedCacheHitKeepsTheCachedOrder()
    {
        m_server->respond("POST", kTranscriptions, FakeHttpServer::json(heard()));
        queueWordAnswers();
        m_server->setDefault("POST", kMessages, messagesAnswer(story()));
        LocalPipeline p;
        QVERIFY(CoroTest::await(mineFiles(p, media())));
        QCOMPARE(p.step(), PipelineStep::complete);
        const MediaAxis recorded = *MediaIngest::extractedAxis();
        const QList<QByteArray> firstWords = wordAudio(*m_server);
        QCOMPARE(firstWords.size(), 2);
        const QString clipMap = logTexts(p).filter(QStringLiteral("📋 Source clip map: ")).value(0);
        QVERIFY(clipMap.startsWith(QStringLiteral("📋 Source clip map: river.wav: ")));

        m_server->clearRequests();
        queueWordAnswers();
        p.reset();
        QVERIFY(CoroTest::await(mineFiles(p, {m_interviews.laugh, m_interviews.river})));
        QCOMPARE(p.step(), PipelineStep::complete);
        QVERIFY(logTexts(p).filter(QStringLiteral("✓ Found cached transcript")).size() == 1);

        QCOMPARE(p.lastMediaPaths(), std::optional<QStringList>(media()));
        QCOMPARE(p.mediaAxis(*p.lastMediaPaths()), recorded); // what the build script is given
        QCOMPARE(logTexts(p).filter(QStringLiteral("📋 Source clip map: ")), QStringList{clipMap});
        QCOMPARE(p.results()->segments.at(0).sourceClip, QStringLiteral("laugh.mov"));
        QCOMPARE(p.results()->segments.at(1).sourceClip, QStringLiteral("river.wav"));
        QCOMPARE(wordAudio(*m_server), firstWords); // the words come from the same audio
        QVERIFY(QFileInfo::exists(WordTiming::fileIn(*p.lastExportDir())));
        const SavedProject project = SavedProject::decode(TestFiles::read(droppedFolder(media()) + QStringLiteral("/project.json")));
        QCOMPARE(project.mediaPaths, media());

        // The edit lists, from the published paths and probes, on the recorded axis.
        QList<MediaFileInfo> files;
        for (const QString& path : *p.lastMediaPaths()) {
            const ProbeResult probe = p.probeResults().value(path);
            MediaFileInfo file;
            file.path = path;
            file.filename = probe.filename;
            file.duration = probe.duration;
            file.startTimecode = probe.startTimecode;
            file.timeReference = probe.timeReference;
            file.timeReferenceRate = probe.timeReferenceRate;
            file.hasVideo = probe.hasVideo;
            files.append(file);
        }
        EDLExporter edl;
        edl.setMediaAxis(p.mediaAxis(*p.lastMediaPaths()));
        QCOMPARE(edlSources(edl.exportText(QStringLiteral("Story"), p.results()->segments, files)),
                 (QStringList{"laugh 00:00:00:01", "river 01:00:00:00"}));
    }

    // A transcript an older version kept of a camera whose first sound stream is digital silence
    // was made of that silence: a mine of the camera today hears the stream that holds the talk,
    // takes its moments from what that says, and keeps it for the next mine. A recorder's take,
    // with one sound stream, is still found in what the older version kept.
    void anOlderTranscriptOfAnotherSoundIsNotTaken_data()
    {
        QTest::addColumn<bool>("camera"); // the file: a camera with the talk on its second stream, else the river
        QTest::addRow("camera, talk on its second stream") << true;
        QTest::addRow("recorder, one stream") << false;
    }
    void anOlderTranscriptOfAnotherSoundIsNotTaken()
    {
        QFETCH(bool, camera);
        QString file = m_interviews.river;
        QString text = kRiverText;
        double speech = m_interviews.riverSpeech;
        if (camera) {
            const auto made = talkOnSecondStream();
            QVERIFY2(made, qPrintable(made.error));
            file = made.path;
            text = kLaughText;
            speech = m_interviews.laughSpeechLength;
        }
        const double length = durationOf(file);
        // As the older version kept it, naming no sound stream: of the camera's silence, nothing.
        TranscriptResult kept;
        kept.language = QStringLiteral("en");
        if (!camera)
            kept.segments = {TranscriptSegment{0, speech - 1, text, QStringLiteral("en")},
                             TranscriptSegment{speech - 1, length, QStringLiteral("..."), QStringLiteral("en")}};
        QVERIFY(ProjectStore::saveTranscriptCache(kept, {file}, MediaAxis::endToEnd({file}, {length})));

        const QJsonArray lines{line(0, speech - 1, text), line(speech - 1, length, QStringLiteral("..."))};
        for (int run = 1; run <= 2; ++run) {
            m_server->clearRequests();
            m_server->respond("POST", kTranscriptions,
                              FakeHttpServer::json(QJsonObject{{QStringLiteral("text"), text},
                                                               {QStringLiteral("language"), QStringLiteral("english")},
                                                               {QStringLiteral("segments"), lines}}));
            m_server->respondWhen("POST", kTranscriptions, "filename=\"word_seg_0.wav\"",
                                  FakeHttpServer::json(wordsAnswer(text, 0.1, 0.28)));
            m_server->setDefault("POST", kMessages, messagesAnswer(oneMomentStory(0.05, speech - 1, text)));
            LocalPipeline p;
            QVERIFY(CoroTest::await(mineFiles(p, {file})));
            QVERIFY2(p.step() == PipelineStep::complete, qPrintable(logTexts(p).join(u'\n')));
            const bool asked = camera && run == 1;
            QCOMPARE(segmentAudioPeaks(*m_server).size(), asked ? 1 : 0);
            QCOMPARE(logTexts(p).filter(QStringLiteral("✓ Found cached transcript")).size(), asked ? 0 : 1);
            if (asked) {
                // The talk's stream was heard, and said.
                QVERIFY(segmentAudioPeaks(*m_server).at(0) > 1000);
                QVERIFY(logTexts(p).contains(
                    QStringLiteral("  C0001.MOV: the talk is on sound stream 2 of 2, heard instead of the first")));
            }
            QCOMPARE(p.results()->segments.size(), 1);
            QCOMPARE(p.results()->segments.at(0).transcript, text);
        }
    }

    // A restyle of a camera's mine, whose talk is on its second sound stream, cuts its words from
    // that stream: the run probes nothing, and hears the file as the probe cache knows it.
    void restyleCutsWordsFromTheTalksStream()
    {
        const auto camera = talkOnSecondStream();
        QVERIFY2(camera, qPrintable(camera.error));
        {
            LocalPipeline earlier;
            const RunGuard guard = earlier.beginRun();
            CoroTest::await(earlier.probeAllMedia({camera.path}));
        }
        const double speech = m_interviews.laughSpeechLength;
        SavedProject project;
        project.timeline = QStringLiteral("Camera");
        project.createdAt = 1700000000;
        project.language = QStringLiteral("en");
        project.mediaPaths = {camera.path};
        project.transcript = {CachedSegment{0, speech - 1, kLaughText},
                              CachedSegment{speech - 1, durationOf(camera.path), QStringLiteral("...")}};
        m_server->setDefault("POST", kMessages, messagesAnswer(oneMomentStory(0.05, speech - 1, kLaughText)));
        m_server->respondWhen("POST", kTranscriptions, "filename=\"word_seg_0.wav\"",
                              FakeHttpServer::json(wordsAnswer(kLaughText, 0.1, 0.28)));
        LocalPipeline p;
        QVERIFY(CoroTest::await(p.runFromProject(project, 2.0, StyleSliders{}, std::nullopt, QString(), false)));
        QVERIFY2(p.step() == PipelineStep::complete, qPrintable(logTexts(p).join(u'\n')));
        const QList<QByteArray> words = wordAudio(*m_server);
        QCOMPARE(words.size(), 1);
        QVERIFY2(peakOf(words.at(0)) > 1000, qPrintable(QString::number(peakOf(words.at(0)))));
    }

    // Two different pairs of files share the name "Dropped Files (2)": each mine keeps its own
    // folder and project, a later mine of either pair (in any order) and a re-mine of a listed
    // project go back to that pair's folder.
    void droppedMinesOfOneNameKeepTheirFolders()
    {
        const QDir other(m_media.filePath(QStringLiteral("other")));
        QVERIFY(other.mkpath(QStringLiteral(".")));
        const QStringList copies{other.filePath(QStringLiteral("river.wav")), other.filePath(QStringLiteral("laugh.mov"))};
        for (qsizetype i = 0; i < copies.size(); ++i) {
            if (!QFileInfo::exists(copies.at(i)))
                QVERIFY(QFile::copy(media().at(i), copies.at(i)));
        }
        m_server->setDefault("POST", kMessages, messagesAnswer(story()));
        const auto mine = [&](const QStringList& files, bool transcribes) {
            if (transcribes)
                m_server->respond("POST", kTranscriptions, FakeHttpServer::json(heard()));
            queueWordAnswers();
            LocalPipeline p;
            if (!CoroTest::await(mineFiles(p, files)) || p.step() != PipelineStep::complete)
                return QString();
            return p.lastExportDir().value_or(QString());
        };
        const auto savedMedia = [](const QString& folder) {
            return SavedProject::decode(TestFiles::read(folder + QStringLiteral("/project.json"))).mediaPaths;
        };

        const QString first = mine(media(), true);
        QCOMPARE(first, Paths::exportsDir() + QStringLiteral("/Dropped Files (2)"));
        const QString second = mine(copies, true);
        QCOMPARE(second, Paths::exportsDir() + QStringLiteral("/Dropped Files (2) (2)"));
        QCOMPARE(savedMedia(first), media());
        QCOMPARE(savedMedia(second), copies);
        QCOMPARE(SavedProject::decode(TestFiles::read(second + QStringLiteral("/project.json"))).timeline,
                 QStringLiteral("Dropped Files (2)"));
        QCOMPARE(mine({m_interviews.laugh, m_interviews.river}, false), first);
        QCOMPARE(savedMedia(second), copies);
        QCOMPARE(ProjectStore::listProjects().size(), 2);

        // A re-mine of the second mine, as it is listed.
        SavedProject listed;
        for (const SavedProject& project : ProjectStore::listProjects()) {
            if (project.folder == second)
                listed = project;
        }
        QCOMPARE(listed.folder, second);
        queueWordAnswers();
        LocalPipeline p;
        QVERIFY(CoroTest::await(p.runFromProject(listed, 2.0, StyleSliders{}, std::nullopt, QString(), false)));
        QCOMPARE(p.step(), PipelineStep::complete);
        QCOMPARE(p.lastExportDir(), std::optional<QString>(second));
        QCOMPARE(SavedProject::decode(TestFiles::read(second + QStringLiteral("/project.json"))).targetMinutes, 2.0);
        QCOMPARE(savedMedia(first), media());
        QCOMPARE(SavedProject::decode(TestFiles::read(first + QStringLiteral("/project.json"))).targetMinutes, 3.0);
    }

    void storyAnalysisFailure()
    {
        m_server->respond("POST", kTranscriptions, FakeHttpServer::json(heard()));
        m_server->respond("POST", kMessages, FakeHttpServer::text("{\"error\": \"overloaded\"}", 500));
        LocalPipeline p;
        QVERIFY(CoroTest::await(mineFiles(p, media())));
        QCOMPARE(p.step(), PipelineStep::error);
        QCOMPARE(p.errorMessage(), std::optional<QString>(QStringLiteral("Story analysis failed")));
        QCOMPARE(p.logs().last().text, QStringLiteral("✗ Story analysis failed"));
        QCOMPARE(p.progress(), 0.45);
        QVERIFY(!p.results());
        QVERIFY(!QFileInfo::exists(droppedFolder(media())));
        QVERIFY(!QFileInfo::exists(Paths::exportsDir() + QStringLiteral("/Dropped Files (2)")));
        QVERIFY(!QFileInfo::exists(ExportFolder::segmentsFilePath()));
        QCOMPARE(m_server->requestsTo("POST", kTranscriptions).size(), 1);
    }

    // The restyle run of a mine saved before layouts were kept, on a machine without its caches:
    // the stored transcript with a new style and target, exports and project rewritten under the
    // project's name on its files as they were heard, and a Resolve build that fails without
    // failing the run, but that is never called a success.
    void restyleRun()
    {
        const SavedProject project = interviewProject();
        m_server->setDefault("POST", kMessages, messagesAnswer(story()));
        queueWordAnswers();
        LocalPipeline p;
        p.setBuildResult(BuildOutcome::fromLine(QStringLiteral("✓ from before")));
        Recorder record(p);
        QVERIFY(CoroTest::await(p.runFromProject(project, 2.0, StyleSliders{}, QStringLiteral("sizzle"), QString(),
                                                 false, QStringLiteral("Keep the laugh."))));
        QCOMPARE(p.step(), PipelineStep::complete);
        QCOMPARE(record.steps, (QList<PipelineStep>{PipelineStep::analyzing, PipelineStep::translating,
                                                    PipelineStep::building, PipelineStep::complete}));
        QVERIFY2(inOrder(record.progress, {0.5, 0.7, 0.85, 1.0}), qPrintable(QDebug::toString(record.progress)));
        const qsizetype spokenWords = wordsIn(kRiverText) + wordsIn(kLaughText);
        const QString wanted =
            missingFromLog(p, {{"$ orelo mine --reload Interview A", "dim"},
                               {"✓ Loaded saved project — 4 segments", "green"},
                               {"  Skipping transcription (cached)", "dim"},
                               {"⛏ Claude analyzing story structure...", "accent"},
                               {"💎 Found 1 acts · 2 moments", "accent"},
                               {"⛏ Re-transcribing selected moments at word level...", "accent"},
                               {QStringLiteral("✓ %1 words across 2 segments").arg(spokenWords), "green"},
                               {"✓ Exported SRT, transcript, and story brief", "green"},
                               {"Building timeline in Resolve...", "muted"}});
        QVERIFY2(wanted.isEmpty(), qPrintable(wanted + "\n" + logTexts(p).join('\n')));
        QCOMPARE(p.logs().first().text, QStringLiteral("$ orelo mine --reload Interview A"));
        QVERIFY(p.buildResult() && p.buildResult()->startsWith(QStringLiteral("✗ ")));
        QCOMPARE(p.logs().last().text,
                 QStringLiteral("⚠ The story is saved, but no timeline was built: ") + *p.buildResult());
        QVERIFY2(!logTexts(p).join('\n').contains(QStringLiteral("✓ Complete")), qPrintable(logTexts(p).join('\n')));
        QCOMPARE(p.lastMediaPaths(), std::optional<QStringList>(media()));
        QCOMPARE(p.lastExportDir(), std::optional<QString>(ProjectStore::projectFolder(QStringLiteral("Interview A"))));

        const auto asked = m_server->requestsTo("POST", kMessages);
        QCOMPARE(asked.size(), 1);
        QVERIFY(QString::fromUtf8(asked.first().body).contains(QStringLiteral("Keep the laugh.")));
        for (const auto& r : m_server->requestsTo("POST", kTranscriptions))
            QVERIFY(!isSegmentRequest(r));

        const SavedProject saved = SavedProject::decode(
            TestFiles::read(ProjectStore::projectFolder(QStringLiteral("Interview A")) + QStringLiteral("/project.json")));
        QCOMPARE(saved.timeline, QStringLiteral("Interview A"));
        QCOMPARE(saved.presetId, std::optional<QString>(QStringLiteral("sizzle")));
        QCOMPARE(saved.targetMinutes, 2.0);
        QCOMPARE(saved.language, QStringLiteral("en"));
        QVERIFY(saved.results);
        QCOMPARE(saved.results->segments.size(), 2);
        // Its files laid out as they were heard, the recordings end to end, every moment in its file.
        QVERIFY(saved.layout);
        QCOMPARE(saved.layout->paths(), media());
        for (const AxisFile& file : saved.layout->files())
            QVERIFY2(file.duration() > 1, qPrintable(file.path));
        for (const StorySegment& segment : saved.results->segments)
            QVERIFY2(segment.isAnchored(), qPrintable(segment.transcript));
    }

    // A moment whose words could not be had is named with the reason, and the count of moments
    // with words is not shown as the whole story's.
    void aMomentWithoutWordsIsSaid()
    {
        m_server->setDefault("POST", kMessages, messagesAnswer(story()));
        m_server->respondWhen("POST", kTranscriptions, "filename=\"word_seg_0.wav\"",
                              FakeHttpServer::json(wordsAnswer(kLaughText, 0.1, 0.28)));
        m_server->respondWhen("POST", kTranscriptions, "filename=\"word_seg_1.wav\"", FakeHttpServer::text("busy", 500));
        LocalPipeline p;
        QVERIFY(CoroTest::await(p.runFromProject(interviewProject(), 2.0, StyleSliders{}, QStringLiteral("sizzle"),
                                                 QString(), false, QString())));
        const QString wanted = missingFromLog(
            p, {{QStringLiteral("⚠ %1 words across 1 of 2 segments").arg(wordsIn(kLaughText)), "accent"}});
        QVERIFY2(wanted.isEmpty(), qPrintable(wanted + "\n" + logTexts(p).join('\n')));
        const QStringList said = logTexts(p).filter(QStringLiteral("⚠ No words for segment 2: its request failed: busy (HTTP 500)"));
        QVERIFY2(said.size() == 1, qPrintable(logTexts(p).join('\n')));
    }

    // A re-mine after a restart, of a mine whose files are unchanged: it probes nothing, yet its
    // subtitles are placed where its lists put the moments, from the probes the cache kept.
    void remineWritesTheSubtitlesOfItsStory()
    {
        m_server->respond("POST", kTranscriptions, FakeHttpServer::json(heard()));
        queueWordAnswers();
        m_server->setDefault("POST", kMessages, messagesAnswer(story()));
        const QString folder = droppedFolder(media());
        {
            LocalPipeline first;
            QVERIFY(CoroTest::await(mineFiles(first, media())));
            QCOMPARE(first.step(), PipelineStep::complete);
        }
        const QString srt = folder + QStringLiteral("/subtitles.srt");
        const QByteArray mined = TestFiles::read(srt);
        QVERIFY(!mined.isEmpty());
        QVERIFY(QFile::remove(srt));

        queueWordAnswers();
        const std::optional<SavedProject> saved = ProjectStore::readProject(folder);
        QVERIFY(saved && saved->layout && saved->layout->knowsSoundStarts());
        LocalPipeline again;
        QVERIFY(CoroTest::await(again.runFromProject(*saved, 3.0, StyleSliders{}, std::nullopt, QString(), false)));
        QCOMPARE(again.step(), PipelineStep::complete);
        const QString log = logTexts(again).join(u'\n');
        QVERIFY2(!log.contains(QStringLiteral("No subtitle cues")), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("Probing")), qPrintable(log));
        QCOMPARE(TestFiles::read(srt), mined);
    }

    // A re-mine of an older mine, on a machine without its caches, one of whose files has gone:
    // its files cannot be laid out as they were heard, so nothing is analysed or saved, and the
    // mine is left as it was.
    void restyleOfAnOlderMineThatCannotBeLaidOut()
    {
        QTemporaryDir media;
        const QString river = media.filePath(QStringLiteral("river.wav"));
        const QString laugh = media.filePath(QStringLiteral("laugh.mov"));
        QVERIFY(QFile::copy(m_interviews.river, river));
        SavedProject project = interviewProject();
        project.mediaPaths = {river, laugh}; // the laugh is not here
        const QString folder = ProjectStore::projectFolder(project.timeline);
        QVERIFY(QDir().mkpath(folder));
        TestFiles::write(folder + QStringLiteral("/project.json"), project.encode());
        const QByteArray before = TestFiles::read(folder + QStringLiteral("/project.json"));
        m_server->setDefault("POST", kMessages, messagesAnswer(story()));
        queueWordAnswers();

        LocalPipeline p;
        QVERIFY(CoroTest::await(p.runFromProject(project, 2.0, StyleSliders{}, std::nullopt, QString(), false)));
        QCOMPARE(p.step(), PipelineStep::error);
        QVERIFY2(p.errorMessage() && p.errorMessage()->contains(QStringLiteral("the mine is left as it was")),
                 qPrintable(logTexts(p).join('\n')));
        QCOMPARE(TestFiles::read(folder + QStringLiteral("/project.json")), before);
        QVERIFY(m_server->requestsTo("POST", kMessages).isEmpty());
        QVERIFY(!logTexts(p).join('\n').contains(QStringLiteral("✓ Complete")));
    }

    // A run whose project cannot be saved fails and says why instead of reporting its exports;
    // one whose previous result cannot be numbered keeps that result and says why.
    void restyleThatCannotKeepItsFiles_data()
    {
        QTest::addColumn<bool>("projectBlocked"); // else the highest version number is taken
        QTest::addRow("project cannot be saved") << true;
        QTest::addRow("previous result cannot be numbered") << false;
    }
    void restyleThatCannotKeepItsFiles()
    {
        QFETCH(bool, projectBlocked);
        const QString folder = Paths::exportsDir() + QStringLiteral("/Interview A");
        const QStringList texts{QStringLiteral("subtitles.srt"), QStringLiteral("story_brief.md"),
                                QStringLiteral("transcript.txt"), QStringLiteral("mining_results.json")};
        for (const QString& name : texts)
            TestFiles::write(folder + u'/' + name, "from the story before");
        if (projectBlocked) {
            QVERIFY(QDir().mkpath(folder + QStringLiteral("/project.json")));
        } else {
            TestFiles::write(folder + QStringLiteral("/mining_results.json"), "{\"previous\":true}");
            TestFiles::write(folder + QStringLiteral("/mining_results_v9223372036854775807.json"), "made by hand");
        }
        m_server->setDefault("POST", kMessages, messagesAnswer(story()));
        queueWordAnswers();
        LocalPipeline p;
        QVERIFY(CoroTest::await(p.runFromProject(interviewProject(), 2.0, StyleSliders{}, QStringLiteral("sizzle"),
                                                 QString(), false, QString())));
        const QStringList log = logTexts(p);
        const QString keptLine = QStringLiteral("  ⚠ mining_results.json still holds the earlier story: its copy to "
                                                "mining_results_v9223372036854775807.json failed (");
        if (projectBlocked) {
            QCOMPARE(p.step(), PipelineStep::error);
            QVERIFY(p.errorMessage());
            QVERIFY2(p.errorMessage()->startsWith(QStringLiteral("Could not save the project in ") + folder + ": "),
                     qPrintable(*p.errorMessage()));
            QCOMPARE(log.last(), QStringLiteral("✗ ") + *p.errorMessage());
            QVERIFY(!log.contains(QStringLiteral("✓ Exported SRT, transcript, and story brief")));
            QVERIFY(!QFileInfo::exists(m_pythonMarker)); // no build
            QVERIFY(QFileInfo(folder + QStringLiteral("/project.json")).isDir());
            // Nothing of the folder was replaced for the story that could not be saved.
            for (const QString& name : texts)
                QVERIFY2(TestFiles::read(folder + u'/' + name) == "from the story before", qPrintable(name));
            QVERIFY(MineVersions::list(folder).isEmpty());
            QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/word_timestamps.json")));
        } else {
            QCOMPARE(p.step(), PipelineStep::complete);
            QVERIFY(log.contains(QStringLiteral("✓ Exported SRT, transcript, and story brief")));
            QVERIFY2(std::any_of(log.begin(), log.end(), [&](const QString& l) { return l.startsWith(keptLine); }),
                     qPrintable(log.join('\n')));
            QCOMPARE(TestFiles::read(folder + QStringLiteral("/mining_results.json")), QByteArray("{\"previous\":true}"));
            QCOMPARE(TestFiles::read(folder + QStringLiteral("/mining_results_v9223372036854775807.json")),
                     QByteArray("made by hand"));
            QCOMPARE(SavedProject::decode(TestFiles::read(folder + QStringLiteral("/project.json"))).presetId,
                     std::optional<QString>(QStringLiteral("sizzle")));
        }
    }

    // A restyle probes nothing, yet a project holding a file without audio keeps its word
    // timings: the extraction for the word pass skips that file instead of failing.
    void restyleWithVideoOnlyFileKeepsWords()
    {
        const QString picture = m_media.filePath(QStringLiteral("b-roll.mp4"));
        const auto made = MediaFixtures::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                 QStringLiteral("testsrc=size=160x120:rate=25"), QStringLiteral("-t"),
                                                 QStringLiteral("2"), QStringLiteral("-an"), picture},
                                                picture);
        QVERIFY2(made, qPrintable(made.error));
        SavedProject project;
        project.timeline = QStringLiteral("With B-roll");
        project.createdAt = 1700000000;
        project.language = QStringLiteral("en");
        project.mediaPaths = {picture, m_interviews.river};
        project.transcript = {CachedSegment{0, m_interviews.riverSpeech, kRiverText}};
        QJsonObject river = story()[QStringLiteral("segments")].toArray().at(1).toObject();
        river[QStringLiteral("index")] = 0;
        QJsonObject onlyRiver = story();
        onlyRiver[QStringLiteral("segments")] = QJsonArray{river};
        onlyRiver[QStringLiteral("structure")] = QJsonObject{
            {QStringLiteral("acts"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Morning")},
                                                            {QStringLiteral("segments"), QJsonArray{0}}}}},
            {QStringLiteral("totalDuration"), m_interviews.riverSpeech}};
        m_server->setDefault("POST", kMessages, messagesAnswer(onlyRiver));
        m_server->respond("POST", kTranscriptions, FakeHttpServer::json(QJsonObject{
                                                       {QStringLiteral("text"), kRiverText},
                                                       {QStringLiteral("words"), QJsonArray{QJsonObject{
                                                                                     {QStringLiteral("word"), QStringLiteral("The")},
                                                                                     {QStringLiteral("start"), 0.1},
                                                                                     {QStringLiteral("end"), 0.3}}}}}));

        LocalPipeline p;
        QVERIFY(CoroTest::await(p.runFromProject(project, 2.0, StyleSliders{}, std::nullopt, QString(), false)));
        QCOMPARE(p.step(), PipelineStep::complete);
        QVERIFY2(logTexts(p).contains(QStringLiteral("  ⚠ No audio stream in b-roll.mp4 — skipped")),
                 qPrintable(logTexts(p).join('\n')));
        QVERIFY(!logTexts(p).contains(QStringLiteral("  No extracted audio for word-level transcription")));
        const QJsonArray words = QJsonDocument::fromJson(TestFiles::read(WordTiming::fileIn(*p.lastExportDir()))).array();
        QCOMPARE(words.size(), 1);
        QCOMPARE(words.at(0)[QStringLiteral("segmentIndex")].toInteger(), 0);
        QCOMPARE(MediaIngest::extractedAxis()->files().at(0).duration(), 0.0);
    }

    void timelineNotFound()
    {
        LocalPipeline p;
        p.setLastMediaPaths(QStringList{QStringLiteral("/earlier/run.wav")});
        QVERIFY(CoroTest::await(p.run(QStringLiteral("Main Edit"), MiningMode::storyMine, 3.0, QStringLiteral("auto"),
                                      StyleSliders{}, std::nullopt, QString(), false)));
        QCOMPARE(p.logs().first().text, QStringLiteral("$ orelo mine --mode story-mine"));
        QCOMPARE(p.logs().at(1).text, QStringLiteral("Connecting to DaVinci Resolve..."));
        QCOMPARE(p.logs().last().text, QStringLiteral("✗ Could not find source media for timeline 'Main Edit'"));
        QCOMPARE(p.logs().last().kind, LogKind::accent);
        QCOMPARE(p.step(), PipelineStep::error);
        QCOMPARE(p.errorMessage(), std::optional<QString>(QStringLiteral("Could not find source media for timeline 'Main Edit'")));
        QCOMPARE(p.progress(), 0.02);
        QCOMPARE(p.lastMediaPaths(), std::optional<QStringList>(QStringList{QStringLiteral("/earlier/run.wav")}));
    }

    // A cancel while the transcription request is out stops the run where it stands.
    void cancelDuringTranscription()
    {
        FakeHttpServer::Response slow = FakeHttpServer::json(heard());
        slow.delayMs = 1500;
        m_server->respond("POST", kTranscriptions, slow);
        LocalPipeline p;
        qsizetype linesAtCancel = -1;
        const auto connection = connect(m_server, &FakeHttpServer::requestReceived, &p, [&](int i) {
            if (m_server->requests().at(i).path == kTranscriptions) {
                linesAtCancel = p.logs().size();
                p.cancel();
            }
        });
        QVERIFY(CoroTest::await(mineFiles(p, media())));
        disconnect(connection);
        QVERIFY(linesAtCancel > 0);
        QCOMPARE(p.logs().size(), linesAtCancel);
        QVERIFY(logTexts(p).contains(QStringLiteral("⛏ Transcribing with Whisper...")));
        QCOMPARE(p.step(), PipelineStep::transcribing);
        QCOMPARE(p.progress(), 0.15);
        QVERIFY(!p.errorMessage());
        QVERIFY(!p.lastTranscript());
        QVERIFY(!QFileInfo::exists(ProjectStore::cacheDir(media()) + QStringLiteral("/transcript.json")));
        QVERIFY(!QFileInfo::exists(Paths::exportsDir()));
        QVERIFY(!QFileInfo::exists(ExportFolder::segmentsFilePath()));
        QVERIFY(m_server->requestsTo("POST", kMessages).isEmpty());
    }
};

ORELO_TEST_MAIN(TestRuns)
#include "tst_runs.moc"
