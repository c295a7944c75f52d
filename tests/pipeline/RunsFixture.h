#pragma once

// What the mining runs' tests share: two spoken interviews (a recorder's WAV and a camera's movie),
// the loopback transcription and Messages endpoints, what they hear and the story they tell, a
// python3 that leaves a mark, and readers of the run's log and of what the endpoints were sent.

#include "pipeline/LocalPipeline.h"
#include "pipeline/ProjectStore.h"

#include "FakeHttpServer.h"
#include "MediaFixtures.h"
#include "SpokenInterviews.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTemporaryDir>

using namespace SpokenInterviews;

qsizetype wordsIn(const QString& text);

QStringList logTexts(const LocalPipeline& p);

// Whether `wanted` (text, colour) appear in the log in this order, possibly with other lines between.
QString missingFromLog(const LocalPipeline& p, const QList<QPair<QString, QString>>& wanted);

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

bool isSegmentRequest(const FakeHttpServer::Request& r);

// The audio of each word-timing request, in the order they were sent.
QList<QByteArray> wordAudio(const FakeHttpServer& server);

// A transcription's answer of one line.
inline auto heardAnswer(double start, double end, const QString& text)
{
    return FakeHttpServer::json(QJsonObject{{QStringLiteral("text"), text},
                                            {QStringLiteral("language"), QStringLiteral("english")},
                                            {QStringLiteral("segments"), QJsonArray{line(start, end, text)}}});
}

// A story of one moment, `text` from `start` to `end` seconds.
QJsonObject oneMomentStory(double start, double end, const QString& text);

// The loudest sample of a WAV with the plain 44-byte header.
int peakOf(const QByteArray& wav);

class RunsFixture : public QObject {
    Q_OBJECT
protected:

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
    void initTestCase();
    void init();
};
