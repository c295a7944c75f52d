// Mining files that change under the run or since the cache was made: a take replaced, a file still
// written to, files listed in another order, and a transcript an older version kept of another sound.

#include "RunsFixture.h"

#include "CoroTest.h"
#include "MediaFixtures.h"
#include "StandInPrograms.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "pipeline/MediaIngest.h"
#include "pipeline/ProjectStore.h"
#include "platform/Paths.h"
#include "resolve/EDLExporter.h"
#include "resolve/MediaRecords.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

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

} // namespace

class TestRunsChangedFiles : public RunsFixture {
    Q_OBJECT

private slots:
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
                    QStringLiteral("  C0001.MOV: stream 2 of 2 is louder: it is heard instead of the first")));
            }
            QCOMPARE(p.results()->segments.size(), 1);
            QCOMPARE(p.results()->segments.at(0).transcript, text);
        }
    }
};

ORELO_TEST_MAIN(TestRunsChangedFiles)
#include "tst_runs_changedfiles.moc"
