// EDL, FCPXML (with captions), FCP7 XML and SRT of a generated story at 1,000 and 100,000
// segments, each written to its file as the application writes it and kept in memory: the best
// time of each, and the time per segment at 100,000 against that at 1,000, by the wall clock and
// by processor time, with the load average.
//
//   exporters_bench [--runs N] [--dump DIR]
//
// --dump writes each output of the 1,000-segment story into DIR, so two builds can be compared
// byte for byte.
#include "../BenchFigures.h"
#include "pipeline/StoryExports.h"
#include "resolve/EDLExporter.h"
#include "resolve/FCPXMLExporter.h"
#include "resolve/PremiereXMLExporter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>

#include <time.h>

namespace {

using BenchFigures::loadAverage;

struct Story {
    MiningResults results;
    QList<MediaFileInfo> media;
    QList<WordSegment> words;
};

// The frames the lists give the story, which its subtitles follow.
StoryFrames::Plan listPlan(const Story& s)
{
    return StoryFrames::listPlan(s.results.segments, s.media, std::nullopt, 24);
}

// Two 30-minute files; segments of 12 words, 4 to 7 seconds long, taken across both files in a
// shuffled order, two captions per segment, word timings for every other segment.
Story makeStory(int count)
{
    Story story;
    story.media = {
        MediaFileInfo{QStringLiteral("/media/interview/A001_C002.mov"), QStringLiteral("A001_C002.mov"), 1800.0,
                      QStringLiteral("01:00:00:00"), 24, true, true, QStringLiteral("h264")},
        MediaFileInfo{QStringLiteral("/media/interview/ZOOM0001.WAV"), QStringLiteral("ZOOM0001.WAV"), 1800.0,
                      std::nullopt, 24, false, true, QStringLiteral("pcm_s24le")},
    };
    const QStringList vocabulary = QStringLiteral("we started the company in a garage with three people and no money "
                                                  "at all but a lot of stubborn hope")
                                       .split(u' ');
    double storyAt = 0;
    for (int i = 0; i < count; ++i) {
        StorySegment segment;
        segment.index = i;
        const double length = 4.0 + double((i * 7) % 4);
        segment.startTime = double((i * 7919) % 3500);
        segment.endTime = segment.startTime + length;
        segment.sourceClip = story.media[segment.startTime < 1800 ? 0 : 1].filename;
        QStringList words;
        for (int w = 0; w < 12; ++w)
            words << vocabulary[(i + w * 3) % vocabulary.size()];
        segment.transcript = words.join(u' ');
        if (i % 10 == 0)
            segment.chapter = QStringLiteral("Chapter & part ") + QString::number(i / 10 + 1);
        story.results.segments.append(segment);

        story.results.subtitles.append({storyAt + 0.2, storyAt + length / 2, words.mid(0, 6).join(u' ')});
        story.results.subtitles.append({storyAt + length / 2, storyAt + length - 0.1, words.mid(6).join(u' ')});
        if (i % 2 == 0) {
            WordSegment timing;
            timing.segmentIndex = i;
            for (int w = 0; w < 12; ++w)
                timing.words.append({words[w], w * length / 12.0, (w + 0.8) * length / 12.0});
            story.words.append(timing);
        }
        storyAt += length;
    }
    return story;
}

struct Exporter {
    const char* name;
    const char* file;
    std::function<void(const Story&, const QString& path)> run;
    std::function<QByteArray(const Story&)> bytes; // the same text kept in memory; none for the subtitles, written to their file only
};

const QList<Exporter>& exporters()
{
    static const QList<Exporter> list{
        {"EDL", "story.edl",
         [](const Story& s, const QString& path) {
             EDLExporter().exportToFile(path, QStringLiteral("Bench"), s.results.segments, s.media, 24);
         },
         [](const Story& s) { return EDLExporter().exportUtf8(QStringLiteral("Bench"), s.results.segments, s.media, 24); }},
        {"FCPXML + captions", "story.fcpxml",
         [](const Story& s, const QString& path) {
             FCPXMLExporter().exportToFile(path, QStringLiteral("Bench"), s.results.segments, s.media, 24,
                                           s.results.subtitles);
         },
         [](const Story& s) {
             return FCPXMLExporter().exportUtf8(QStringLiteral("Bench"), s.results.segments, s.media, 24,
                                                s.results.subtitles);
         }},
        {"FCP7 XML", "story.xml",
         [](const Story& s, const QString& path) {
             PremiereXMLExporter().exportToFile(path, QStringLiteral("Bench"), s.results.segments, s.media, 24);
         },
         [](const Story& s) {
             return PremiereXMLExporter().exportUtf8(QStringLiteral("Bench"), s.results.segments, s.media, 24);
         }},
        {"SRT", "subtitles.srt",
         [](const Story& s, const QString& path) {
             (void)StoryExports::writeSrt(path, listPlan(s), s.results, s.words);
         },
         {}},
    };
    return list;
}

// The fastest of `runs`, by the clock on the wall and by the processor time of this thread (which
// other programs on a busy machine do not inflate).
struct Best {
    double wall = std::numeric_limits<double>::infinity();
    double cpu = std::numeric_limits<double>::infinity();
};

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// `once` returns the size of what it wrote; nothing written is a failure.
std::optional<Best> best(const std::function<qint64()>& once, int runs)
{
    Best b;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadSeconds();
        const qint64 size = once();
        b.cpu = std::min(b.cpu, threadSeconds() - cpuStart);
        b.wall = std::min(b.wall, double(timer.nsecsElapsed()) / 1e9);
        if (size == 0)
            return std::nullopt;
    }
    return b;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"runs", "Timed repetitions; the fastest counts.", "n", "5"});
    parser.addOption({"dump", "Write the 1,000-segment outputs into this folder.", "dir"});
    parser.process(app);
    const int runs = std::max(1, parser.value("runs").toInt());

    const Story small = makeStory(1000);
    constexpr int kLarge = 100000;
    const Story large = makeStory(kLarge);

    if (parser.isSet("dump")) {
        const QDir folder(parser.value("dump"));
        folder.mkpath(QStringLiteral("."));
        for (const Exporter& exporter : exporters())
            exporter.run(small, folder.filePath(QString::fromLatin1(exporter.file)));
    }

    const QTemporaryDir scratch;
    if (!scratch.isValid())
        return 1;
    std::printf("load average before: %s\n", qPrintable(loadAverage()));
    std::printf("%-27s %12s %12s %14s %14s %7s %14s %14s %7s\n", "exporter", "1,000 (ms)", "100,000 (ms)",
                "µs/seg 1,000", "µs/seg 100,000", "ratio", "cpu 1,000 (ms)", "cpu 100,000 (ms)", "ratio");
    bool met = true;
    bool cpuMet = true;
    // The files are what an editor gets and what the goal is about; the same text kept in memory
    // (without the opening and renaming of a file, a fixed cost that weighs most at 1,000) shows
    // the writers alone.
    for (const bool toFile : {true, false}) {
        for (const Exporter& exporter : exporters()) {
            if (!toFile && !exporter.bytes)
                continue;
            const QString path = scratch.filePath(QString::fromLatin1(exporter.file));
            const auto measure = [&](const Story& story) {
                return best(
                    [&]() -> qint64 {
                        if (!toFile)
                            return exporter.bytes(story).size();
                        exporter.run(story, path);
                        return QFileInfo(path).size();
                    },
                    runs);
            };
            const std::optional<Best> a = measure(small);
            const std::optional<Best> b = measure(large);
            if (!a || !b) {
                std::printf("%s wrote nothing\n", exporter.name);
                return 1;
            }
            const double growth = (b->wall / kLarge) / (a->wall / 1000);
            const double cpuGrowth = (b->cpu / kLarge) / (a->cpu / 1000);
            const QByteArray name = QByteArray(exporter.name) + (toFile ? " (file)" : " (memory)");
            std::printf("%-27s %12.2f %12.2f %14.2f %14.2f %7.2f %14.2f %14.2f %7.2f\n", name.constData(),
                        a->wall * 1e3, b->wall * 1e3, a->wall / 1000 * 1e6, b->wall / kLarge * 1e6, growth,
                        a->cpu * 1e3, b->cpu * 1e3, cpuGrowth);
            if (toFile) {
                met = met && b->wall < 0.5 && growth <= 1.3;
                cpuMet = cpuMet && b->cpu < 0.5 && cpuGrowth <= 1.3;
            }
        }
    }
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
    std::printf("goal (files): < 500 ms at 100,000 and ratio <= 1.3: %s by the wall clock, %s by processor time\n",
                met ? "met" : "missed", cpuMet ? "met" : "missed");
    return 0;
}
