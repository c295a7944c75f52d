// Word timing of a story's kept moments against a loopback endpoint that answers each request
// after a fixed delay: the way it went before (an ffmpeg cut of the extracted audio per moment, then
// its request, one moment after another) against the word-timing stage as it runs now, in the same
// run, with the time of each, their ratio, the load average and whether both gave the same words.
// Goal: now ≤ 0.4× before, with the same words.
//
//   wordtiming_bench [--moments 20] [--delay MS] [--minutes M] [--rounds N]
//
// The extracted audio is M minutes of 16 kHz mono in our extraction's form; the moments, 4–40 s
// long, are spread over it. The endpoint runs on a thread of its own.
#include "../BenchFigures.h"
#include "pipeline/Transcription.h"
#include "pipeline/WordTiming.h"

#include "BenchServer.h"

#include "pipeline/WavFiles.h"
#include "platform/Numbers.h"
#include "platform/Paths.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

using BenchFigures::loadAverage;

constexpr int wordTimeoutMs = 120 * 1000;

// M minutes of a quiet, never-silent signal, so no cut is all zeros.
bool writeAudio(const QString& path, int minutes)
{
    const qint64 samples = qint64(minutes) * 60 * WavFiles::sampleRate;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(WavFiles::header(quint32(samples * 2))) != 44)
        return false;
    QByteArray block(WavFiles::bytesPerSecond, '\0');
    for (qint64 second = 0; second < samples / WavFiles::sampleRate; ++second) {
        for (int i = 0; i < WavFiles::sampleRate; ++i) {
            const qint16 v = qint16(((second * 7919 + i * 31) % 2001) - 1000);
            block[2 * i] = char(v & 0xff);
            block[2 * i + 1] = char((v >> 8) & 0xff);
        }
        if (file.write(block) != block.size())
            return false;
    }
    return true;
}

struct Timed {
    double seconds = 0;
    QStringList words; // "segment word start-end"
};

QStringList wordLines(const QList<WordSegment>& segments)
{
    QStringList out;
    for (const WordSegment& s : segments) {
        for (const WordTimestamp& w : s.words)
            out << QStringLiteral("%1 %2 %3-%4").arg(s.segmentIndex).arg(w.word).arg(w.start).arg(w.end);
    }
    return out;
}

void setAnswers(BenchServer& endpoint, qsizetype moments, int delayMs)
{
    endpoint.with([&](FakeHttpServer& server) {
        server.clearRequests();
        for (qsizetype i = 0; i < moments; ++i) {
            FakeHttpServer::Response answer = FakeHttpServer::json(QJsonObject{
                {"words",
                 QJsonArray{
                     QJsonObject{{"word", QStringLiteral("moment%1").arg(i)}, {"start", 0.25}, {"end", 0.75}},
                     QJsonObject{{"word", QStringLiteral("ends")}, {"start", 1.0}, {"end", 1.5}}}}});
            answer.delayMs = delayMs;
            server.respondWhen("POST", QStringLiteral("/v1/audio/transcriptions"),
                               "filename=\"word_seg_" + QByteArray::number(i) + ".wav\"", answer);
        }
    });
}

// How the moments were timed before: each cut by its own ffmpeg run, then sent, one after another.
QCoro::Task<QList<WordSegment>> oneAfterAnother(Transcription& transcription, MiningResults story,
                                                QString audio)
{
    QList<WordSegment> result;
    for (qsizetype i = 0; i < story.segments.size(); ++i) {
        const StorySegment& segment = story.segments.at(i);
        const QString cut =
            Paths::cacheDir() + QStringLiteral("/word_seg_") + QString::number(i) + QStringLiteral(".wav");
        const QStringList arguments = {QStringLiteral("-y"),
                                       QStringLiteral("-ss"),
                                       Numbers::shortest(segment.startTime),
                                       QStringLiteral("-i"),
                                       audio,
                                       QStringLiteral("-t"),
                                       Numbers::shortest(segment.endTime - segment.startTime),
                                       QStringLiteral("-ac"),
                                       QStringLiteral("1"),
                                       QStringLiteral("-ar"),
                                       QStringLiteral("16000"),
                                       QStringLiteral("-acodec"),
                                       QStringLiteral("pcm_s16le"),
                                       cut};
        ChildProcess::Options options;
        options.standardOutputFile = QProcess::nullDevice();
        options.standardErrorFile = QProcess::nullDevice();
        const ProcessResult run = co_await ChildProcess::run(Tools::ffmpeg(), arguments, options);
        if (!run.started || run.crashed || run.exitCode != 0)
            continue;
        const Transcription::Posted posted =
            co_await transcription.post(cut, QStringLiteral("word"), QStringLiteral("en"), wordTimeoutMs);
        if (!posted.answer || posted.answer->transportFailed || !posted.answer->isSuccess())
            continue;
        const auto words = WordTiming::readWords(posted.answer->body);
        if (!words)
            continue;
        WordSegment entry;
        entry.segmentIndex = segment.index;
        entry.words = *words;
        result.append(entry);
    }
    co_return result;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"moments", "Number of kept moments.", "N", "20"});
    parser.addOption({"delay", "The endpoint's delay per answer in milliseconds.", "MS", "300"});
    parser.addOption({"minutes", "Length of the extracted audio in minutes.", "M", "60"});
    parser.addOption({"rounds", "Timed repetitions; the fastest of each way counts.", "N", "2"});
    parser.process(app);
    const int moments = std::max(1, parser.value("moments").toInt());
    const int delayMs = parser.value("delay").toInt();
    const int minutes = std::max(1, parser.value("minutes").toInt());
    const int rounds = std::max(1, parser.value("rounds").toInt());

    // A private home: the cuts go to its cache folder.
    QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
        const QString path = home.path() + QLatin1Char('/') + QString::fromLatin1(name);
        QDir().mkpath(path);
        qputenv(name, path.toUtf8());
    }
    Paths::overridePasswordDatabaseHome(home.path());
    QDir().mkpath(Paths::cacheDir());
    const QString audio = home.filePath(QStringLiteral("extracted_audio.wav"));
    if (!writeAudio(audio, minutes)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(audio));
        return 1;
    }

    MiningResults story;
    const double span = minutes * 60.0 / moments;
    for (int i = 0; i < moments; ++i) {
        StorySegment s;
        s.index = moments - i; // a reordered story: the entries follow each segment's own index
        s.startTime = span * i + 0.137 * i;
        s.endTime = s.startTime + std::min(span - 1, 4.0 + (i * 7) % 37 + 0.25);
        story.segments.append(s);
    }

    BenchServer server;
    if (!server.isListening()) {
        std::fprintf(stderr, "the loopback endpoint did not start\n");
        return 1;
    }
    qputenv("OPENAI_BASE_URL", server.baseUrl().toUtf8());
    auto network = std::make_shared<QNetworkAccessManager>();
    Transcription transcription(Transcription::Host{[] { return QStringLiteral("sk-bench"); },
                                                    [network] { return network; },
                                                    [](const QString&, LogKind) {}, [](double) {}});
    StageContext context;
    context.log = [](const QString&, LogKind) {};
    context.stillWanted = [] { return true; };
    context.network = network;
    context.childOptions = [] { return ChildProcess::Options{}; };
    WordTiming::Hooks hooks;
    hooks.audioOf = [audio](QStringList) -> QCoro::Task<std::optional<QString>> { co_return audio; };
    hooks.postWords = [&transcription](QString path,
                                       QString language) -> QCoro::Task<std::optional<HttpExchange::Answer>> {
        Transcription::Posted posted =
            co_await transcription.post(path, QStringLiteral("word"), language, wordTimeoutMs);
        co_return std::move(posted.answer);
    };
    const WordTiming stage(context, hooks);

    const auto timed = [&](auto run) {
        setAnswers(server, moments, delayMs);
        QElapsedTimer clock;
        clock.start();
        const QList<WordSegment> words = QCoro::waitFor(run());
        return Timed{double(clock.nsecsElapsed()) / 1e9, wordLines(words)};
    };
    Timed before;
    Timed now;
    before.seconds = now.seconds = 1e300;
    bool same = true;
    const QString loadBefore = loadAverage();
    for (int round = 1; round <= rounds; ++round) {
        const Timed b = timed([&] { return oneAfterAnother(transcription, story, audio); });
        const Timed n =
            timed([&] { return stage.transcribe(story, {QStringLiteral("a.mov")}, QStringLiteral("en")); });
        std::printf("round %d: before %.3f s, now %.3f s, load %s\n", round, b.seconds, n.seconds,
                    qPrintable(loadAverage()));
        same = same && b.words == n.words && b.words.size() == 2 * moments;
        if (b.seconds < before.seconds)
            before = b;
        if (n.seconds < now.seconds)
            now = n;
    }

    const double ratio = now.seconds / before.seconds;
    std::printf("%d moments over %d min of extracted audio, each answered after %d ms\n", moments, minutes,
                delayMs);
    std::printf("before (an ffmpeg cut and a request per moment, one after another): %.3f s\n",
                before.seconds);
    std::printf("now (cut in place, %lld requests in flight): %.3f s\n",
                static_cast<long long>(WordTiming::requestsInFlight), now.seconds);
    std::printf("ratio %.2f (goal ≤ 0.40): %s; words %s\n", ratio, ratio <= 0.4 ? "met" : "MISSED",
                same ? "identical" : "DIFFER");
    std::printf("load average before %s, after %s\n", qPrintable(loadBefore), qPrintable(loadAverage()));
    return same ? 0 : 1;
}
