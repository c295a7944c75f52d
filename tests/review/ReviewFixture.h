#pragma once

// The review page tests' own types: the QML module "OreloReviewTest".

#include "CoroTest.h"
#include "MediaFixtures.h"
#include "ScriptedAudioPlayer.h"
#include "TestFiles.h"
#include "TestSingletons.h"

#include "mine/MineViewModel.h"
#include "models/MiningModels.h"
#include "models/TranscriptModels.h"
#include "pipeline/LocalPipeline.h"
#include "pipeline/ExportFolder.h"
#include "pipeline/MediaIngest.h"
#include "pipeline/ProjectStore.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtQml/qqmlregistration.h>

// The review page's fixtures: a four-moment story, its transcript and word timings, the cache
// files the page reads, and a wizard whose builds are counted instead of run.
class ReviewFixture : public QObject {
    Q_OBJECT
    Q_PROPERTY(int builds READ builds NOTIFY buildsChanged)
    Q_PROPERTY(QString logPath READ logPath CONSTANT)
    Q_PROPERTY(QString segmentsFile READ segmentsFile CONSTANT)

public:
    // A, B, C, D with indices 10…13; B has no chapter. All four last 10 s and say about as much,
    // so their cards are equally tall.
    [[nodiscard]] static QList<StorySegment> storyList()
    {
        return {
            StorySegment{10, 0, 10, QStringLiteral("cam.mov"),
                         QStringLiteral("Alpha words spoken at the start"), QString(),
                         QStringLiteral("Intro")},
            StorySegment{11, 100, 110, QStringLiteral("rec.wav"),
                         QStringLiteral("Bravo words spoken a bit later"), QString(), std::nullopt},
            StorySegment{12, 130, 140, QStringLiteral("rec.wav"),
                         QStringLiteral("Charlie words said by the river"),
                         QStringLiteral("Charlie translated by the river"), QStringLiteral("Body")},
            StorySegment{13, 150, 160, QStringLiteral("rec.wav"),
                         QStringLiteral("Delta words spoken at the close"), QString(),
                         QStringLiteral("Intro")},
        };
    }
    Q_INVOKABLE static QVariantList story() { return ModelVariant::list(storyList()); }

    // Outside texts that look like markup or carry a mnemonic '&', in every field a card, the
    // map and the transcript show.
    Q_INVOKABLE static QVariantList hostileStory(const QStringList& names)
    {
        QList<StorySegment> segments;
        for (qsizetype i = 0; i < names.size(); ++i) {
            const double start = static_cast<double>(i) * 20;
            segments.append(StorySegment{static_cast<int>(i), start, start + 10, names[i] + QStringLiteral(".wav"),
                                         names[i], i == 0 ? names[i] : QString(), names[i]});
        }
        return ModelVariant::list(segments);
    }
    Q_INVOKABLE static QVariantList hostileTranscript(const QStringList& names)
    {
        QList<TranscriptSegment> lines;
        for (qsizetype i = 0; i < names.size(); ++i)
            lines.append(TranscriptSegment{static_cast<double>(i) * 20, static_cast<double>(i) * 20 + 10, names[i],
                                           QStringLiteral("english")});
        return ModelVariant::list(lines);
    }

    Q_INVOKABLE static QVariantList transcript()
    {
        QList<TranscriptSegment> lines;
        const QStringList texts{QStringLiteral("The boats went down before sunrise."),
                                QStringLiteral("<b>Nobody</b> spoke for a long time."),
                                QStringLiteral("THE river was cold, the water black."),
                                QStringLiteral("\u0130stanbul had the other boats.")};
        for (qsizetype i = 0; i < texts.size(); ++i)
            lines.append(TranscriptSegment{static_cast<double>(i) * 40 + 5,
                                           static_cast<double>(i) * 40 + 12.5, texts[i],
                                           QStringLiteral("english")});
        return ModelVariant::list(lines);
    }

    // The run's media: a camera file of 100 s, then a recorder file of 60 s, as the extraction
    // laid them out; the list gives them the other way round.
    Q_INVOKABLE static QStringList mediaPaths()
    {
        return {QStringLiteral("/media/rec.wav"), QStringLiteral("/media/cam.mov")};
    }
    // A layout as the extraction records it: with the stamps of the files it was made from.
    static void writeExtracted(QJsonObject layout)
    {
        QStringList paths;
        for (const QJsonValue& file : layout.value(QStringLiteral("files")).toArray())
            paths.append(file.toObject().value(QStringLiteral("path")).toString());
        layout.insert(QStringLiteral("media"), ProjectStore::mediaStamps(paths));
        write(MediaIngest::extractedLayoutPath(), QJsonDocument(layout).toJson());
    }
    Q_INVOKABLE static void writeLayout()
    {
        const QJsonObject layout{
            {QStringLiteral("files"),
             QJsonArray{QJsonObject{{QStringLiteral("path"), QStringLiteral("/media/cam.mov")},
                                    {QStringLiteral("start"), 0},
                                    {QStringLiteral("end"), 100}},
                        QJsonObject{{QStringLiteral("path"), QStringLiteral("/media/rec.wav")},
                                    {QStringLiteral("start"), 100},
                                    {QStringLiteral("end"), 160}}}}};
        writeExtracted(layout);
    }

    // Two camera cards that both hold "C0001.MOV", laid out one after the other (100 s, then 60 s),
    // and a story of a moment in each.
    Q_INVOKABLE static QStringList twoCardsPaths()
    {
        return {QStringLiteral("/cards/A/CLIP/C0001.MOV"), QStringLiteral("/cards/B/CLIP/C0001.MOV")};
    }
    Q_INVOKABLE static void writeTwoCardsLayout()
    {
        const QStringList paths = twoCardsPaths();
        const QJsonObject layout{
            {QStringLiteral("files"),
             QJsonArray{QJsonObject{{QStringLiteral("path"), paths.at(0)}, {QStringLiteral("start"), 0},
                                    {QStringLiteral("end"), 100}},
                        QJsonObject{{QStringLiteral("path"), paths.at(1)}, {QStringLiteral("start"), 100},
                                    {QStringLiteral("end"), 160}}}}};
        writeExtracted(layout);
    }
    Q_INVOKABLE static QVariantList twoCardsStory()
    {
        return ModelVariant::list(QList<StorySegment>{
            StorySegment{20, 130, 140, QStringLiteral("C0001.MOV"), QStringLiteral("Said on card B"), QString(),
                         QStringLiteral("Body")},
            StorySegment{21, 10, 20, QStringLiteral("C0001.MOV"), QStringLiteral("Said on card A"), QString(),
                         QStringLiteral("Intro")},
        });
    }

    // Real files of a day's shoot, probed as a run probes them (the probe cache) and laid end to
    // end on the run's axis: two recorder files of 70 and 80 s, a camera movie at 25 fps from
    // 10:00:00:00, and a broadcast WAV whose time of day starts at 14:03:00. Empty on failure.
    Q_INVOKABLE static QStringList makeDayFiles()
    {
        static QTemporaryDir dir;
        const QList<MediaFixtures::Made> made{
            MediaFixtures::tone(dir.path(), 70, -12, QStringLiteral("day2_a.wav"), 440, 48000),
            MediaFixtures::tone(dir.path(), 80, -12, QStringLiteral("day2_b.wav"), 440, 48000),
            MediaFixtures::camera(dir.path(), 20, QStringLiteral("10:00:00:00"), QStringLiteral("25"), QStringLiteral("cam.mov")),
            MediaFixtures::broadcastWav(dir.path(), 30, 14 * 3600 + 3 * 60, QStringLiteral("ZOOM0001.WAV"))};
        QStringList paths;
        QMap<QString, ProbeResult> probes;
        QJsonArray files;
        double at = 0;
        for (const MediaFixtures::Made& file : made) {
            if (!file) {
                qWarning() << file.error;
                return {};
            }
            const auto probed = CoroTest::await(MediaIngest::probe(file.path, {}));
            if (!probed || !probed->result) {
                qWarning() << "Could not probe" << file.path;
                return {};
            }
            probes.insert(file.path, *probed->result);
            files.append(QJsonObject{{QStringLiteral("path"), file.path}, {QStringLiteral("start"), at},
                                     {QStringLiteral("end"), at + probed->result->duration}});
            at += probed->result->duration;
            paths.append(file.path);
        }
        if (const Failable<> kept = MediaIngest::saveProbeCache(probes); !kept) {
            qWarning().noquote() << kept.reason();
            return {};
        }
        writeExtracted(QJsonObject{{QStringLiteral("files"), files}});
        return paths;
    }
    // A moment of the day: tied to its file at `in`–`out` seconds of it when `anchored`, and
    // placed on the joined axis where the files above lie end to end.
    Q_INVOKABLE static QVariant dayMoment(const QStringList& paths, int file, double in, double out, bool anchored)
    {
        const QList<double> starts{0, 70, 150, 170};
        static int made = 0; // each moment its own index
        StorySegment segment{30 + made++, starts.value(file) + in, starts.value(file) + out,
                             QFileInfo(paths.value(file)).fileName(), QStringLiteral("Words of the day"), QString(),
                             QStringLiteral("Day")};
        if (anchored) {
            segment.sourcePath = paths.value(file);
            segment.sourceIn = in;
            segment.sourceOut = out;
        }
        return QVariant::fromValue(segment);
    }

    // A mine as the oldest versions saved it, without layout, anchors or what its files were, opened
    // on a machine that never probed its files (no caches): lateSoundCameraAndTalk()'s camera and
    // recorder take, run end to end as heard (the camera's 5 s of sound, then the 12 s take), and a
    // moment in the camera (1.2–2.2 s of its sound) and two in the take (7–9 and 12–16 s of the
    // run). The mine's folder; empty on failure.
    Q_INVOKABLE static QString openOlderMine(MineViewModel* flow)
    {
        static QTemporaryDir media;
        QDir(Paths::cacheDir()).removeRecursively();
        const auto made = MediaFixtures::lateSoundCameraAndTalk(media.path());
        if (!made) {
            qWarning().noquote() << made.error;
            return {};
        }
        SavedProject project;
        project.timeline = QStringLiteral("Older Harbour");
        project.createdAt = double(QDateTime::currentSecsSinceEpoch() + 1);
        project.language = QStringLiteral("en");
        project.mediaPaths = made.paths;
        MiningResults story;
        for (const auto& [index, start, end, clip] :
             {std::tuple<qint64, double, double, QString>{0, 1.2, 2.2, QStringLiteral("late.mov")},
              {1, 7.0, 9.0, QStringLiteral("talk.wav")},
              {2, 12.0, 16.0, QStringLiteral("talk.wav")}}) {
            StorySegment moment;
            moment.index = index;
            moment.startTime = start;
            moment.endTime = end;
            moment.sourceClip = clip;
            moment.transcript = QStringLiteral("Words of the harbour");
            story.segments.append(moment);
        }
        story.structure.acts = {Act{QStringLiteral("Act I"), {0, 1, 2}}};
        project.results = story;
        const QString folder = ProjectStore::projectFolder(project.timeline);
        QDir(folder).removeRecursively();
        write(folder + QStringLiteral("/project.json"), project.encode());
        const std::optional<SavedProject> saved = ProjectStore::readProject(folder);
        if (!saved) {
            qWarning() << "Could not read the older mine back";
            return {};
        }
        flow->loadProject(*saved);
        return folder;
    }
    // What the mine in `folder` keeps of its story: {layout: whether it keeps a layout that knows
    // where its files' sound begins, anchors: [{path, in, out}] for each moment, {} where none}.
    Q_INVOKABLE static QVariantMap savedPlaces(const QString& folder)
    {
        const std::optional<SavedProject> saved = ProjectStore::readProject(folder);
        if (!saved || !saved->results)
            return {};
        QVariantList anchors;
        for (const StorySegment& segment : saved->results->segments)
            anchors.append(segment.isAnchored() ? QVariantMap{{QStringLiteral("path"), segment.sourcePath},
                                                              {QStringLiteral("in"), *segment.sourceIn},
                                                              {QStringLiteral("out"), *segment.sourceOut}}
                                                : QVariantMap());
        return {{QStringLiteral("layout"), saved->layout && saved->layout->knowsSoundStarts()},
                {QStringLiteral("anchors"), anchors}};
    }

    // The folder of the mine the page shows, which keeps its story's word timings.
    Q_INVOKABLE static QString mineFolder() { return Paths::exportsDir() + QStringLiteral("/Review Mine"); }

    // Word timings for A (index 10): twelve words, one a second from 0.5 s; and for C. Those for
    // B's index were made for another story (another moment), so B has none.
    Q_INVOKABLE static void writeWordTimings()
    {
        QJsonArray words;
        for (int i = 0; i < 12; ++i)
            words.append(QJsonObject{{QStringLiteral("word"), QStringLiteral("w%1").arg(i)},
                                     {QStringLiteral("start"), 0.5 + i},
                                     {QStringLiteral("end"), 1.3 + i}});
        QJsonArray hurried;
        for (int i = 0; i < 6; ++i)
            hurried.append(QJsonObject{{QStringLiteral("word"), QStringLiteral("x%1").arg(i)},
                                       {QStringLiteral("start"), 0.1 * i},
                                       {QStringLiteral("end"), 0.1 * i + 0.1}});
        const QJsonArray file{
            QJsonObject{{QStringLiteral("segmentIndex"), 10}, {QStringLiteral("startTime"), 0}, {QStringLiteral("endTime"), 10},
                        {QStringLiteral("words"), words}},
            QJsonObject{{QStringLiteral("segmentIndex"), 11}, {QStringLiteral("startTime"), 300},
                        {QStringLiteral("endTime"), 310}, {QStringLiteral("words"), hurried}},
            QJsonObject{{QStringLiteral("segmentIndex"), 12}, {QStringLiteral("startTime"), 130},
                        {QStringLiteral("endTime"), 140},
                        {QStringLiteral("words"),
                         QJsonArray{QJsonObject{{QStringLiteral("word"), QStringLiteral("river")},
                                                {QStringLiteral("start"), 0.1},
                                                {QStringLiteral("end"), 0.6}}}}}};
        write(mineFolder() + QStringLiteral("/word_timestamps.json"), QJsonDocument(file).toJson());
    }

    Q_INVOKABLE static QString readText(const QString& path) { return TestFiles::readText(path); }
    Q_INVOKABLE static bool writeText(const QString& path, const QString& text)
    {
        return TestFiles::tryWrite(path, text.toUtf8());
    }
    Q_INVOKABLE static void removeFile(const QString& path) { QFile::remove(path); }
    Q_INVOKABLE static bool exists(const QString& path) { return QFile::exists(path); }
    [[nodiscard]] static QString logPath()
    {
        return Paths::appSupportDir() + QStringLiteral("/review_actions.json");
    }
    [[nodiscard]] static QString segmentsFile() { return ExportFolder::segmentsFilePath(); }

    // The wizard of a finished run: the story as its results, builds counted.
    Q_INVOKABLE void prepareWizard(MineViewModel* flow)
    {
        flow->setBuilder([this](LocalPipeline&) -> QCoro::Task<void> {
            ++m_builds;
            emit buildsChanged();
            co_return;
        });
        MiningResults results;
        results.segments = storyList();
        results.estimatedDuration = 40;
        flow->pipeline()->setResults(results);
        flow->pipeline()->setLastMediaPaths(mediaPaths());
    }
    // The run's whole transcript for the wizard's review page: many lines, so that a search
    // leaves fewer than its list has made.
    Q_INVOKABLE static void giveWizardTranscript(MineViewModel* flow)
    {
        TranscriptResult transcript;
        for (int i = 0; i < 40; ++i)
            transcript.segments.append(TranscriptSegment{i * 4.0, i * 4.0 + 3.5,
                                                         (i % 3 == 0 ? QStringLiteral("The boats line ")
                                                                     : QStringLiteral("A river line "))
                                                             + QString::number(i),
                                                         QStringLiteral("english")});
        flow->pipeline()->setLastTranscript(transcript);
    }
    // The outcome a build of the wizard's story left, its answer as its script gives it
    // ({outcome: "done", text: …}); empty clears it.
    Q_INVOKABLE static void setBuildResult(MineViewModel* flow, const QVariantMap& record)
    {
        flow->pipeline()->setBuildResult(record.isEmpty() ? std::nullopt
                                                          : BuildOutcome::fromRecord(QJsonObject::fromVariantMap(record)));
    }
    [[nodiscard]] int builds() const { return m_builds; }

signals:
    void buildsChanged();

private:
    static void write(const QString& path, const QByteArray& content)
    {
        if (!TestFiles::tryWrite(path, content))
            qWarning() << "Could not write" << path;
    }

    int m_builds = 0;
};

// The program's one ReviewFixture: its count of builds goes on across test files.
struct ReviewFixtureSingleton {
    Q_GADGET
    QML_FOREIGN(ReviewFixture)
    QML_SINGLETON
    QML_NAMED_ELEMENT(ReviewFixture)
public:
    static inline ReviewFixture* object = nullptr;
    static ReviewFixture* create(QQmlEngine*, QJSEngine*) { return sharedTestObject(object, "ReviewFixture"); }
};
