// Word timing of a story's kept moments against a loopback endpoint that answers each request
// after a fixed delay: the way it went before (an ffmpeg cut of the extracted audio per moment, then
// its request, one moment after another: the stage with one request in flight, on audio it does not
// cut itself) against the word-timing stage as it runs now, in the same run, with the time of each, their ratio, the load average and whether both gave the same words.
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
#include "platform/Paths.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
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

// The same samples under a WAVE_FORMAT_EXTENSIBLE header: the stage does not take it for its own
// extraction, so ffmpeg cuts each moment, as every moment was cut before.
bool writeForeignCopy(const QString& audio, const QString& copy)
{
    QFile in(audio);
    QFile out(copy);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    const qint64 bytes = in.size() - 44;
    QByteArray header;
    const auto put32 = [&](quint32 v) { for (int i = 0; i < 4; ++i) header.append(char((v >> (8 * i)) & 0xff)); };
    const auto put16 = [&](quint16 v) { for (int i = 0; i < 2; ++i) header.append(char((v >> (8 * i)) & 0xff)); };
    header.append("RIFF");
    put32(quint32(4 + 8 + 40 + 8 + bytes));
    header.append("WAVEfmt ");
    put32(40);
    put16(0xfffe);
    put16(1);
    put32(WavFiles::sampleRate);
    put32(WavFiles::bytesPerSecond);
    put16(2);
    put16(16);
    put16(22);
    put16(16);
    put32(4); // front centre
    // KSDATAFORMAT_SUBTYPE_PCM
    header.append(QByteArray::fromHex("0100000000001000800000aa00389b71"));
    header.append("data");
    put32(quint32(bytes));
    return out.write(header) == header.size() && in.seek(44) && WavFiles::copyBytes(in, bytes, out) && out.flush();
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
    const QString foreign = home.filePath(QStringLiteral("foreign_audio.wav"));
    if (!writeAudio(audio, minutes) || !writeForeignCopy(audio, foreign)) {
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
    context.stale = [] { return false; };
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
    // Before: an ffmpeg cut and a request per moment, one after another.
    WordTiming::Hooks foreignHooks = hooks;
    foreignHooks.audioOf = [foreign](QStringList) -> QCoro::Task<std::optional<QString>> { co_return foreign; };
    const WordTiming oneAfterAnother(context, foreignHooks, 1);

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
        const Timed b =
            timed([&] { return oneAfterAnother.transcribe(story, {QStringLiteral("a.mov")}, QStringLiteral("en")); });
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
