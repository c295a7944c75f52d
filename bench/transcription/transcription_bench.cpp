// Transcription of 12 chunks against a loopback endpoint that answers each request after a fixed
// delay: the chunks one after another against three requests side by side, with the time of each,
// their ratio and both transcripts line by line. Goal: side by side ≤ 0.4× one after another, with
// the same transcript.
//
//   transcription_bench [--chunks 12] [--delay MS] [--seconds S]
//
// Each chunk is a WAV of S seconds of 16 kHz mono silence (300 by default, 9.6 MB: the size the
// ingest cuts), sent whole. The endpoint runs on a thread of its own, as a real one runs
// elsewhere, and skips the bodies as they arrive without gathering or parsing them, so the figures
// judge the client: beside each time the bench prints the processor time of the client's thread.
#include "../BenchFigures.h"
#include "pipeline/Transcription.h"

#include "BenchServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

using BenchFigures::loadAverage;

constexpr int sampleRate = 16000;

bool writeSilence(const QString& path, int seconds)
{
    const quint32 dataBytes = quint32(seconds) * sampleRate * 2;
    QByteArray header;
    QDataStream out(&header, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + dataBytes);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(sampleRate) << quint32(sampleRate * 2) << quint16(2)
        << quint16(16);
    out.writeRawData("data", 4);
    out << dataBytes;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write(header) == header.size() && file.write(QByteArray(qsizetype(dataBytes), '\0')) == dataBytes;
}

struct Timed {
    double seconds = 0;
    double cpuSeconds = 0; // the client's thread
    QStringList lines; // the transcript, one line per segment, then its language
    QStringList log;
};

Timed transcribe(StreamingBenchServer& endpoint, const QList<AudioChunk>& chunks, qsizetype width, int delayMs)
{
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        const QJsonArray segments{
            QJsonObject{{"start", 0.5}, {"end", 4.0}, {"text", QStringLiteral(" Chunk %1 begins.").arg(i + 1)}},
            QJsonObject{{"start", 5.25}, {"end", 9.0}, {"text", QStringLiteral(" Chunk %1 ends.").arg(i + 1)}}};
        const QJsonObject answer{{"text", "..."}, {"language", "en"}, {"segments", segments}};
        endpoint.answerWhen("filename=\"" + chunks.at(i).path.section(u'/', -1).toUtf8() + '"',
                            {QJsonDocument(answer).toJson(QJsonDocument::Compact), delayMs});
    }
    Timed out;
    auto network = std::make_shared<QNetworkAccessManager>();
    Transcription transcription(
        Transcription::Host{[] { return QStringLiteral("sk-bench"); }, [network] { return network; },
                            [&out](const QString& text, LogKind) { out.log << text; }, [](double) {}},
        width);
    QEventLoop loop;
    std::optional<TranscriptResult> result;
    QElapsedTimer clock;
    clock.start();
    const qint64 cpuBefore = BenchFigures::threadCpuNs();
    auto run = [&]() -> QCoro::Task<void> {
        result = co_await transcription.transcribe(chunks, QStringLiteral("en"), [] { return false; });
        loop.quit();
    };
    auto task = run();
    loop.exec();
    out.seconds = double(clock.nsecsElapsed()) / 1e9;
    out.cpuSeconds = double(BenchFigures::threadCpuNs() - cpuBefore) / 1e9;
    if (result) {
        for (const TranscriptSegment& s : result->segments)
            out.lines << QStringLiteral("%1-%2%3").arg(s.start).arg(s.end).arg(s.text);
        out.lines << QStringLiteral("language ") + result->language;
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"chunks", "Number of chunks.", "N", "12"});
    parser.addOption({"delay", "The endpoint's delay per answer in milliseconds.", "MS", "400"});
    parser.addOption({"seconds", "Length of each chunk file in seconds.", "S", "300"});
    parser.process(app);
    const int count = parser.value("chunks").toInt();
    const int delayMs = parser.value("delay").toInt();
    const int seconds = parser.value("seconds").toInt();

    QTemporaryDir dir;
    QList<AudioChunk> chunks;
    for (int i = 0; i < count; ++i) {
        const QString path = dir.filePath(QString::asprintf("chunk_%03d.wav", i));
        if (!writeSilence(path, seconds)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        chunks.append(AudioChunk{path, 300.0 * i, 300.0, {}});
    }
    StreamingBenchServer server;
    if (!server.isListening()) {
        std::fprintf(stderr, "the loopback endpoint did not start\n");
        return 1;
    }
    qputenv("OPENAI_BASE_URL", server.baseUrl().toUtf8());

    const QString loadBefore = loadAverage();
    const Timed oneByOne = transcribe(server, chunks, 1, delayMs);
    const Timed sideBySide = transcribe(server, chunks, Transcription::requestsInFlight, delayMs);

    std::printf("%d chunks of %d s, each answered after %d ms\n\n", count, seconds, delayMs);
    std::printf("%-34s | %s\n", "one after another", "side by side (3 in flight)");
    std::printf("%-34s | %s\n", qPrintable(QString::asprintf("%.3f s", oneByOne.seconds)),
                qPrintable(QString::asprintf("%.3f s", sideBySide.seconds)));
    std::printf("%-34s | %s\n", qPrintable(QString::asprintf("client thread %.3f s CPU", oneByOne.cpuSeconds)),
                qPrintable(QString::asprintf("client thread %.3f s CPU", sideBySide.cpuSeconds)));
    const qsizetype rows = std::max(oneByOne.lines.size(), sideBySide.lines.size());
    for (qsizetype i = 0; i < rows; ++i)
        std::printf("%-34s | %s\n", qPrintable(oneByOne.lines.value(i)), qPrintable(sideBySide.lines.value(i)));
    // Every request arrived whole: the files and their forms' heads and tails.
    const qint64 fileBytes = 2 * chunks.size() * QFileInfo(chunks.first().path).size();
    const bool allRead = server.bodyBytes() > fileBytes && server.requestsAnswered() == 2 * count;
    if (!allRead)
        std::printf("\nthe endpoint read %lld body bytes (files: %lld) and answered %d requests of %d\n",
                    static_cast<long long>(server.bodyBytes()), static_cast<long long>(fileBytes),
                    server.requestsAnswered(), 2 * count);
    const bool same = oneByOne.lines == sideBySide.lines && oneByOne.log == sideBySide.log && !oneByOne.lines.isEmpty();
    const double ratio = sideBySide.seconds / oneByOne.seconds;
    std::printf("\nratio %.2f (goal ≤ 0.40): %s; transcript and log %s\n", ratio, ratio <= 0.4 ? "met" : "MISSED",
                same ? "identical" : "DIFFER");
    std::printf("load average before %s, after %s\n", qPrintable(loadBefore), qPrintable(loadAverage()));
    return same && allRead ? 0 : 1;
}
