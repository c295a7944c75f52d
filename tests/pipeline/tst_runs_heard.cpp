// The sound a mine heard of each file: the stream, the channel and that stream's own start are kept
// with the mine, and every later measurement (the loudness of its lines, the word cuts, a re-mine
// on another machine or after its caches were emptied) hears them again; a file replaced by
// another take or away is named, never measured as silence.

#include "RunsFixture.h"

#include "CoroTest.h"
#include "MediaFixtures.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "pipeline/MediaIngest.h"
#include "pipeline/ProjectStore.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

// How a camera or recorder wrote the second file of the mine; the first is a recorder's take
// (ZOOM0001.WAV), or a camera wired with the talk on its left channel for `otherWiring`.
enum class Card { secondOfTwo, thirdOfFour, streamsApart, talkInPauses, lavLate, otherWiring };
// What happened before the re-mine.
enum class After { anotherMachine, cacheEmptied, replaced, away };

// The peak amplitude of `db` dBFS.
QString amplitude(double db)
{
    return QString::number(std::pow(10.0, db / 20.0), 'f', 6);
}

// A 300 Hz tone at `db` dBFS while `t` lies in one of `spans`, silent elsewhere: the expression of
// one channel.
QString toneIn(const QList<std::pair<double, double>>& spans, double db)
{
    QStringList on;
    for (const auto& [from, to] : spans)
        on << QStringLiteral("between(t,%1,%2)").arg(from).arg(to);
    return amplitude(db) + QStringLiteral("*sin(2*PI*300*t)*(") + on.join(u'+') + u')';
}

QString source(const QStringList& channels, double seconds)
{
    return QStringLiteral("aevalsrc=exprs='%1':sample_rate=48000:duration=%2").arg(channels.join(u'|')).arg(seconds);
}

const QString silence = QStringLiteral("anullsrc=sample_rate=48000:channel_layout=mono");

// Four 6 s lines stepping down from -12 to -36 dBFS: the first file's lines, which set the
// thresholds a moment heard as silence falls below.
QString steps()
{
    return amplitude(-12) + QStringLiteral("*sin(2*PI*300*t)*(between(t,0,6)+0.398*between(t,6.001,12)+0.158*between(t,12.001,18)+0.063*between(t,18.001,24))");
}

struct Take {
    MediaFixtures::Made made;
    double length = 0; // of the sound heard
    double momentStart = 0; // of the talk's moment, in the sound heard
    int stream = 0;
    std::optional<int> channel;
    double soundStart = 0;
};

// The second file of each card, with its talk where the card puts it (at `talkDb`).
Take second(Card card, const QString& folder, double talkDb = -12)
{
    Take take;
    switch (card) {
    case Card::secondOfTwo:
        take.made = MediaFixtures::cameraWithSoundStreams(folder, 12, {silence, source({toneIn({{0, 12}}, talkDb)}, 12)});
        take.length = 12;
        take.stream = 1;
        break;
    case Card::thirdOfFour:
        take.made = MediaFixtures::cameraWithSoundStreams(folder, 12, {silence, silence, source({toneIn({{0, 12}}, talkDb)}, 12), silence});
        take.length = 12;
        take.stream = 2;
        break;
    case Card::streamsApart:
        // The talk's recorder was fed in 2 s after the camera began.
        take.made = MediaFixtures::cameraWithSoundStreams(folder, 14, {silence, source({toneIn({{0, 12}}, talkDb)}, 12)},
                                                          QStringLiteral("C0001.MOV"), {0, 2});
        take.length = 12;
        take.stream = 1;
        take.soundStart = 2;
        break;
    case Card::talkInPauses:
        // Talk only between 6-11 s, 15-20 s and 24-29 s of the 30.
        take.made = MediaFixtures::cameraWithSoundStreams(
            folder, 30, {silence, source({toneIn({{0, 6}, {11, 15}, {20, 24}, {29, 30}}, talkDb)}, 30)});
        take.length = 30;
        take.stream = 1;
        break;
    case Card::lavLate:
        // A scratch microphone at -43 dBFS throughout, the lav switched on 36 s into the 60.
        take.made = MediaFixtures::cameraWithSoundStreams(
            folder, 60, {source({toneIn({{0, 60}}, -43)}, 60), source({toneIn({{36, 60}}, talkDb)}, 60)});
        take.length = 60;
        take.momentStart = 40;
        take.stream = 1;
        break;
    case Card::otherWiring:
        // The lav on the right, the left at -72 dBFS.
        take.made = MediaFixtures::cameraWithStereoSound(folder, 12, source({toneIn({{0, 12}}, -72), toneIn({{0, 12}}, talkDb)}, 12));
        take.length = 12;
        take.channel = 1;
        break;
    }
    return take;
}

QJsonObject moment(int index, double start, double end)
{
    return QJsonObject{{QStringLiteral("index"), index},         {QStringLiteral("startTime"), start},
                       {QStringLiteral("endTime"), end},         {QStringLiteral("sourceClip"), QStringLiteral("source")},
                       {QStringLiteral("transcript"), kLaughText}, {QStringLiteral("translation"), kLaughText}};
}

} // namespace

Q_DECLARE_METATYPE(Card)
Q_DECLARE_METATYPE(After)

class TestRunsHeard : public RunsFixture {
    Q_OBJECT

    // The mine's two files: the first file's four stepped lines, then the second file's talk.
    struct Mine {
        QStringList files;
        Take take;
    };

    Mine makeMine(Card card)
    {
        Mine mine;
        MediaFixtures::Made first;
        if (card == Card::otherWiring)
            first = MediaFixtures::cameraWithStereoSound(m_media.path(), 24, source({steps(), toneIn({{0, 24}}, -72)}, 24),
                                                         QStringLiteral("A001.MOV"));
        else
            first = MediaFixtures::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source({steps()}, 24),
                                           QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"),
                                           m_media.filePath(QStringLiteral("ZOOM0001.WAV"))});
        mine.take = second(card, m_media.path());
        if (first && mine.take.made)
            mine.files = QStringList{first.path, mine.take.made.path};
        return mine;
    }

    // The transcription (of a first mine) and the model's story of the mine: a moment in each
    // file, and their words.
    void answer(const Take& take, bool transcription)
    {
        const double at = 24 + take.momentStart;
        QJsonArray lines{line(0, 6, kRiverText), line(6, 12, QStringLiteral("a")), line(12, 18, QStringLiteral("b")),
                         line(18, 24, QStringLiteral("c"))};
        if (take.momentStart > 0)
            lines.append(line(24, at, QStringLiteral("...")));
        lines.append(line(at, at + 6, kLaughText));
        if (take.momentStart + 6 < take.length)
            lines.append(line(at + 6, 24 + take.length, QStringLiteral("...")));
        if (transcription)
            m_server->respond("POST", kTranscriptions,
                              FakeHttpServer::json(QJsonObject{{QStringLiteral("text"), kLaughText},
                                                               {QStringLiteral("language"), QStringLiteral("english")},
                                                               {QStringLiteral("segments"), lines}}));
        const QJsonObject story{
            {QStringLiteral("segments"), QJsonArray{moment(0, 0.05, 6), moment(1, at + 0.05, at + 6)}},
            {QStringLiteral("structure"),
             QJsonObject{{QStringLiteral("acts"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("One")},
                                                                         {QStringLiteral("segments"), QJsonArray{0, 1}}}}},
                         {QStringLiteral("totalDuration"), 12}}},
            {QStringLiteral("subtitles"), QJsonArray{}},
            {QStringLiteral("estimatedDuration"), 12}};
        m_server->setDefault("POST", kMessages, messagesAnswer(story));
        for (const char* cut : {"filename=\"word_seg_0.wav\"", "filename=\"word_seg_1.wav\""})
            m_server->respondWhen("POST", kTranscriptions, cut, FakeHttpServer::json(wordsAnswer(kLaughText, 0.1, 0.28)));
    }

    // What the saved mine says it heard of the second file, and where its moment lies on it.
    static void checkHeard(const SavedProject& saved, const Take& take, const QString& when)
    {
        QVERIFY2(saved.layout && saved.layout->files().size() == 2, qPrintable(when));
        const AxisFile& file = saved.layout->files().at(1);
        QVERIFY2(file.soundStream == take.stream, qPrintable(when + QStringLiteral(": stream ") + QString::number(file.soundStream.value_or(-1))));
        QVERIFY2(file.soundChannel == take.channel, qPrintable(when + QStringLiteral(": channel ") + QString::number(file.soundChannel.value_or(-1))));
        QVERIFY2(std::abs(file.soundStart.value_or(-1) - take.soundStart) < 0.01,
                 qPrintable(when + QStringLiteral(": start ") + QString::number(file.soundStart.value_or(-1))));
        QVERIFY2(std::abs(file.duration() - take.length) < 0.1, qPrintable(when + QStringLiteral(": length ") + QString::number(file.duration())));
        QVERIFY(saved.results && saved.results->segments.size() == 2);
        const StorySegment& talk = saved.results->segments.at(1);
        QCOMPARE(talk.sourcePath, saved.mediaPaths.at(1));
        QVERIFY2(std::abs(*talk.sourceIn - (take.soundStart + take.momentStart + 0.05)) < 0.01,
                 qPrintable(when + QStringLiteral(": cut from ") + QString::number(*talk.sourceIn)));
    }

private slots:
    // Each camera and recorder as cards hold them is mined, then mined again from its saved mine:
    // on another machine, after its caches were emptied, with its second file replaced by another
    // take of the same name, size and time, and with that file away. Its stream, channel and
    // start are the ones heard, each moment is kept, and one whose file changed or is away is
    // named instead of measured.
    void aReMineHearsWhatTheMineHeard_data()
    {
        QTest::addColumn<Card>("card");
        QTest::addColumn<After>("after");
        QTest::addRow("talk on the second of two, another machine") << Card::secondOfTwo << After::anotherMachine;
        QTest::addRow("talk on the second of two, caches emptied") << Card::secondOfTwo << After::cacheEmptied;
        QTest::addRow("talk on the second of two, another take") << Card::secondOfTwo << After::replaced;
        QTest::addRow("talk on the second of two, away") << Card::secondOfTwo << After::away;
        QTest::addRow("talk on the third of four, another machine") << Card::thirdOfFour << After::anotherMachine;
        QTest::addRow("streams starting apart, another machine") << Card::streamsApart << After::anotherMachine;
        QTest::addRow("talk in the pauses, another machine") << Card::talkInPauses << After::anotherMachine;
        QTest::addRow("lav switched on late, another machine") << Card::lavLate << After::anotherMachine;
        QTest::addRow("wired the other way, another machine") << Card::otherWiring << After::anotherMachine;
        QTest::addRow("wired the other way, another take") << Card::otherWiring << After::replaced;
    }
    void aReMineHearsWhatTheMineHeard()
    {
        QFETCH(Card, card);
        QFETCH(After, after);
        const Mine mine = makeMine(card);
        QVERIFY2(!mine.files.isEmpty(), qPrintable(mine.take.made.error));
        const QString camera = mine.files.at(1);
        const QString name = QFileInfo(camera).fileName();

        answer(mine.take, true);
        {
            LocalPipeline first;
            QVERIFY(CoroTest::await(mineFiles(first, mine.files)));
            const QString log = logTexts(first).join(u'\n');
            QVERIFY2(first.step() == PipelineStep::complete && !log.contains(QStringLiteral("✗")), qPrintable(log));
            QCOMPARE(first.results()->segments.size(), 2);
            // The page says which stream was heard, as the log does.
            if (mine.take.stream > 0)
                QCOMPARE(first.heardNotes(),
                         QStringList{name + QStringLiteral(": stream ") + QString::number(mine.take.stream + 1) + QStringLiteral(" of ")
                                     + QString::number(card == Card::thirdOfFour ? 4 : 2)
                                     + QStringLiteral(" is louder: it is heard instead of the first")});
            else
                QVERIFY(first.heardNotes().isEmpty());
        }
        const QString folder = droppedFolder(mine.files);
        const std::optional<SavedProject> saved = ProjectStore::readProject(folder);
        QVERIFY(saved);
        checkHeard(*saved, mine.take, QStringLiteral("mined"));
        if (card == Card::otherWiring)
            QCOMPARE(saved->layout->files().at(0).soundChannel, std::optional<int>(0));

        switch (after) {
        case After::anotherMachine:
            QVERIFY(QDir(Paths::cacheDir()).removeRecursively());
            break;
        case After::cacheEmptied: {
            LocalPipeline emptier;
            emptier.clearCaches();
            QVERIFY(!QFileInfo::exists(MediaIngest::probeCachePath()));
            break;
        }
        case After::replaced: {
            // Another take of the same name, size and time, the talk far quieter.
            QTemporaryDir other;
            const Take take = second(card, other.path(), -45);
            QVERIFY2(take.made, qPrintable(take.made.error));
            QCOMPARE(QFileInfo(take.made.path).size(), QFileInfo(camera).size());
            const QDateTime time = QFileInfo(camera).lastModified();
            QVERIFY(QFile::remove(camera) && QFile::rename(take.made.path, camera));
            QFile file(camera);
            QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime));
            break;
        }
        case After::away:
            QVERIFY(QFile::rename(camera, camera + QStringLiteral(".away")));
            break;
        }

        m_server->clearRequests();
        answer(mine.take, false);
        LocalPipeline again;
        QVERIFY(CoroTest::await(again.runFromProject(*saved, 3.0, StyleSliders{}, std::nullopt, QString(), false)));
        const QString log = logTexts(again).join(u'\n');
        QVERIFY2(again.step() == PipelineStep::complete, qPrintable(log));
        // No moment is judged on a sound the mine did not hear.
        QVERIFY2(!log.contains(QStringLiteral("✗ Reject")), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("silent throughout")), qPrintable(log));
        QCOMPARE(again.results()->segments.size(), 2);
        const QList<QByteArray> words = wordAudio(*m_server);
        if (after == After::anotherMachine || after == After::cacheEmptied) {
            QCOMPARE(words.size(), 2);
            for (const QByteArray& cut : words)
                QVERIFY2(peakOf(cut) > 3000, qPrintable(log));
            const std::optional<SavedProject> remined = ProjectStore::readProject(folder);
            QVERIFY(remined);
            checkHeard(*remined, mine.take, QStringLiteral("re-mined"));
            return;
        }
        const QString why = name + (after == After::away ? QStringLiteral(" is missing") : QStringLiteral(" has changed since this mine was made"));
        QVERIFY2(log.contains(QStringLiteral("  ⚠ Seg 1 kept unmeasured: ") + why), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("  ⚠ No words for segment 2: ") + why), qPrintable(log));
        QCOMPARE(words.size(), 1);
    }
};

ORELO_TEST_MAIN(TestRunsHeard)
#include "tst_runs_heard.moc"
