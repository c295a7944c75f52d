// EDL, FCPXML (with captions), FCP7 XML and SRT of a generated story at 1,000 and 10,000
// segments: the best time of each, and the time per segment at 10,000 against that at 1,000.
//
//   exporters_bench [--runs N] [--dump DIR]
//
// --dump writes each output of the 1,000-segment story into DIR, so two builds can be compared
// byte for byte.
#include "pipeline/StoryExports.h"
#include "resolve/EDLExporter.h"
#include "resolve/FCPXMLExporter.h"
#include "resolve/PremiereXMLExporter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>

namespace {

struct Story {
    MiningResults results;
    QList<MediaFileInfo> media;
    QList<WordSegment> words;
};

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
    std::function<QString(const Story&)> run;
};

const QList<Exporter>& exporters()
{
    static const QList<Exporter> list{
        {"EDL", "story.edl",
         [](const Story& s) { return EDLExporter().exportText(QStringLiteral("Bench"), s.results.segments, s.media, 24); }},
        {"FCPXML + captions", "story.fcpxml",
         [](const Story& s) {
             return FCPXMLExporter().exportText(QStringLiteral("Bench"), s.results.segments, s.media, 24,
                                                s.results.subtitles);
         }},
        {"FCP7 XML", "story.xml",
         [](const Story& s) {
             return PremiereXMLExporter().exportText(QStringLiteral("Bench"), s.results.segments, s.media, 24);
         }},
        {"SRT", "subtitles.srt",
         [](const Story& s) { return StoryExports::srtText(StoryExports::subtitleCards(s.results, s.words)); }},
    };
    return list;
}

double bestSeconds(const Exporter& exporter, const Story& story, int runs)
{
    double best = std::numeric_limits<double>::infinity();
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer timer;
        timer.start();
        const QString text = exporter.run(story);
        best = std::min(best, double(timer.nsecsElapsed()) / 1e9);
        if (text.isEmpty())
            return -1;
    }
    return best;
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
    const Story large = makeStory(10000);

    if (parser.isSet("dump")) {
        const QDir folder(parser.value("dump"));
        folder.mkpath(QStringLiteral("."));
        for (const Exporter& exporter : exporters()) {
            QFile file(folder.filePath(QString::fromLatin1(exporter.file)));
            if (!file.open(QIODevice::WriteOnly) || file.write(exporter.run(small).toUtf8()) < 0)
                return 1;
        }
    }

    std::printf("%-18s %12s %12s %14s %14s %7s\n", "exporter", "1,000 (ms)", "10,000 (ms)", "µs/seg 1,000",
                "µs/seg 10,000", "growth");
    bool met = true;
    for (const Exporter& exporter : exporters()) {
        const double a = bestSeconds(exporter, small, runs);
        const double b = bestSeconds(exporter, large, runs);
        if (a < 0 || b < 0) {
            std::printf("%s wrote nothing\n", exporter.name);
            return 1;
        }
        const double perA = a / 1000 * 1e6;
        const double perB = b / 10000 * 1e6;
        std::printf("%-18s %12.2f %12.2f %14.2f %14.2f %7.2f\n", exporter.name, a * 1e3, b * 1e3, perA, perB,
                    perB / perA);
        met = met && b < 0.1 && perB / perA <= 1.5;
    }
    std::printf("goal: < 100 ms at 10,000 and growth <= 1.5: %s\n", met ? "met" : "missed");
    return 0;
}
