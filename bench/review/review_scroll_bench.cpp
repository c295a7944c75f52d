// The review page ("The Discovery") with a long story, scrolled at a steady speed, as a flick
// would, jumping back to the top each time it reaches the end. A story longer than the run scrolls
// starts far enough down that its end comes half-way through, so every run takes that jump. Prints
// the worst frame (the longest gap between two frames shown), the worst frame that took a jump
// back to the top, how many frames took over 33 ms, and the longest stall of the event loop,
// beside the median frame as the yardstick and the load average. The window draws as the
// application would choose (set ORELO_RENDERER to force a renderer); run it under xvfb-run for xcb.
//
//   review_scroll_bench [--segments N] [--speed PX_PER_TICK] [--ticks N]
//
// Goal: worst frame < 50 ms with 200 and 2,000 segments.
#include "../BenchFigures.h"
#include "app/AppFonts.h"
#include "app/GraphicsChoice.h"
#include "app/OreloManagerApp.h"
#include "models/MiningModels.h"
#include "models/ModelVariant.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

Q_IMPORT_QML_PLUGIN(OreloManagerPlugin)

namespace {

using BenchFigures::loadAverage;
using BenchFigures::threadCpuNs;

// Segments of one to three sentences in six chapters, every seventh without one.
QList<StorySegment> story(int count)
{
    const QStringList chapters = {QStringLiteral("Opening"), QStringLiteral("The river"), QStringLiteral("Work"),
                                  QStringLiteral("Family"), QStringLiteral("Loss"), QStringLiteral("Coming home")};
    const QString sentence = QStringLiteral("We walked down to the water every morning before the others woke up. ");
    QList<StorySegment> out;
    for (int i = 0; i < count; ++i) {
        const double start = i * 12.0;
        std::optional<QString> chapter;
        if (i % 7 != 3)
            chapter = chapters.at((i / 40) % chapters.size());
        out.append(StorySegment{i, start, start + 4 + (i % 9), i % 2 ? QStringLiteral("rec.wav") : QStringLiteral("cam.mov"),
                                sentence.repeated(1 + i % 3).trimmed(), QString(), chapter});
    }
    return out;
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("segments"), QStringLiteral("Segments in the story (default 2000)."),
                      QStringLiteral("N"), QStringLiteral("2000")});
    parser.addOption({QStringLiteral("speed"), QStringLiteral("Pixels scrolled per 16 ms tick (default 60)."),
                      QStringLiteral("PX"), QStringLiteral("60")});
    parser.addOption({QStringLiteral("ticks"), QStringLiteral("Ticks to scroll (default 900, 15 s)."),
                      QStringLiteral("N"), QStringLiteral("900")});
    parser.process(app);
    const int segments = std::max(1, parser.value(QStringLiteral("segments")).toInt());
    const double speed = parser.value(QStringLiteral("speed")).toDouble();
    const int ticks = std::max(10, parser.value(QStringLiteral("ticks")).toInt());

    GraphicsChoice::apply();
    OreloManagerApp::useControlsStyle();
    AppFonts::load();
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData(QByteArrayLiteral("import QtQuick\nimport OreloManager\n"
                                        "Rectangle { color: Theme.background\n"
                                        "  property alias segments: page.segments\n"
                                        "  ReviewPage { id: page; anchors.fill: parent } }\n"),
                      QUrl(QStringLiteral("qrc:/bench/ReviewScroll.qml")));
    QElapsedTimer loading;
    loading.start();
    QObject* object = component.createWithInitialProperties(
        {{QStringLiteral("segments"), ModelVariant::list(story(segments))}});
    auto* root = qobject_cast<QQuickItem*>(object);
    if (!root) {
        std::fprintf(stderr, "ReviewPage did not load: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    QQuickWindow window;
    window.resize(1100, 860);
    // As the application's window does: what is made asynchronously is made between frames.
    engine.setIncubationController(window.incubationController());
    root->setParentItem(window.contentItem());
    root->setSize(QSizeF(1100, 860));
    auto* list = root->findChild<QQuickItem*>(QStringLiteral("segmentList"));
    if (!list) {
        std::fprintf(stderr, "no segment list\n");
        return 1;
    }

    const auto top = [list] {
        return list->property("originY").toDouble() - list->property("topMargin").toDouble();
    };
    const auto bottom = [list] {
        return list->property("originY").toDouble() + list->property("contentHeight").toDouble()
            + list->property("bottomMargin").toDouble() - list->height();
    };

    QList<qint64> frames;
    QList<qint64> framesCpu;
    QList<qint64> jumps;
    qint64 longestJumpMove = 0;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &app,
        [&] {
            frames.append(clock.nsecsElapsed());
            framesCpu.append(threadCpuNs());
        },
        Qt::QueuedConnection);
    window.show();
    while (frames.isEmpty() && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double firstFrameMs = static_cast<double>(loading.nsecsElapsed()) / 1e6;
    // The run scrolls ticks x speed pixels; a longer story starts where half of that reaches its
    // end, shown before the clock starts.
    const double run = speed * ticks;
    if (bottom() - top() > run) {
        list->setProperty("contentY", bottom() - run / 2);
        const qsizetype shown = frames.size();
        while (frames.size() == shown && clock.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }

    // A steady scroll: each tick moves the list on by `speed` pixels; the gaps between ticks show
    // how long the event loop was held.
    int tick = 0;
    qint64 lastTick = clock.nsecsElapsed();
    qint64 longestStall = 0;
    frames.clear();
    framesCpu.clear();
    QTimer scroller;
    scroller.setTimerType(Qt::PreciseTimer);
    scroller.setInterval(16);
    QObject::connect(&scroller, &QTimer::timeout, &app, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestStall = std::max(longestStall, now - lastTick);
        lastTick = now;
        double y = list->property("contentY").toDouble() + speed;
        const bool jump = y > bottom();
        if (jump) {
            y = top();
            jumps.append(clock.nsecsElapsed());
        }
        list->setProperty("contentY", y);
        if (jump)
            longestJumpMove = std::max(longestJumpMove, clock.nsecsElapsed() - jumps.last());
        if (++tick >= ticks)
            app.quit();
    });
    scroller.start();
    QGuiApplication::exec();

    QList<double> gaps;
    double worstCpu = 0;
    double worstGap = 0;
    double mostWork = 0;
    for (qsizetype i = 1; i < frames.size(); ++i) {
        const double gap = static_cast<double>(frames[i] - frames[i - 1]) / 1e6;
        const double work = static_cast<double>(framesCpu[i] - framesCpu[i - 1]) / 1e6;
        gaps.append(gap);
        mostWork = std::max(mostWork, work);
        if (gap > worstGap) {
            worstGap = gap;
            worstCpu = work;
        }
    }
    // The frame that shows a jump is the first one swapped after it.
    double worstJump = 0;
    for (const qint64 jump : jumps) {
        const auto after = std::upper_bound(frames.begin(), frames.end(), jump);
        if (after != frames.begin() && after != frames.end())
            worstJump = std::max(worstJump, static_cast<double>(*after - *(after - 1)) / 1e6);
    }
    std::sort(gaps.begin(), gaps.end());
    if (gaps.isEmpty()) {
        std::fprintf(stderr, "no frames drawn while scrolling\n");
        return 1;
    }
    const auto over = std::count_if(gaps.begin(), gaps.end(), [](double ms) { return ms > 33; });
    const double median = gaps.at(gaps.size() / 2);
    const double worst = gaps.last();
    const bool software = window.rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
    std::printf("review page, %d segments, %s on %s\n", segments, software ? "software" : "opengl",
                qPrintable(QGuiApplication::platformName()));
    std::printf("load to first frame:   %.1f ms\n", firstFrameMs);
    std::printf("frames while scrolling: %lld, median %.1f ms, worst %.1f ms (%.1f x median)\n",
                static_cast<long long>(gaps.size() + 1), median, worst, worst / median);
    std::printf("worst frame's own work: %.1f ms of the main thread's processor time (most in any frame %.1f ms)\n",
                worstCpu, mostWork);
    std::printf("jumps back to the top:  %lld, worst frame with one %.1f ms (moving the list itself %.1f ms)\n",
                static_cast<long long>(jumps.size()), worstJump, static_cast<double>(longestJumpMove) / 1e6);
    std::printf("frames over 33 ms:     %lld (%.1f %%)\n", static_cast<long long>(over),
                100.0 * static_cast<double>(over) / static_cast<double>(gaps.size()));
    std::printf("longest event-loop stall: %.1f ms\n", static_cast<double>(longestStall) / 1e6);
    std::printf("load average:          %s (goal: worst frame < 50 ms)\n", qPrintable(loadAverage()));
    delete object;
    return worst < 50 ? 0 : 2;
}
