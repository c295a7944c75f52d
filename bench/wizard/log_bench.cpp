// The processing page's log on a long run: 20,000 lines appended one at a time to a shown page,
// each followed by the event processing that draws it. Prints the time per line added, the
// slowest line and how many frames the window drew meanwhile.
//
//   log_bench [--lines N]
//
// Goal: the window keeps drawing, under 2 ms per line.
#include "pipeline/LocalPipeline.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>

// A static QML plugin has to be referenced somewhere in the program; otherwise the linker may drop
// it and the engine cannot find the module's types.
Q_IMPORT_QML_PLUGIN(OreloManagerPlugin)

int main(int argc, char* argv[])
{
    // Must come before the application object, which picks its platform plugin while it is
    // constructed. A value already in the environment wins, so the bench can also run on a real
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption linesOption(QStringLiteral("lines"), QStringLiteral("Lines to append."),
                                         QStringLiteral("N"), QStringLiteral("20000"));
    parser.addOption(linesOption);
    parser.process(app);
    // Text that is no number reads as 0, so it ends up as 1 like zero and negatives do; the
    // division by the line count below relies on that.
    const int lines = std::max(1, parser.value(linesOption).toInt());

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    LocalPipeline pipeline;
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/OreloManager/ProcessingPage.qml")));
    // Handed over as an initial property, so the page's bindings find the pipeline when they are
    // first evaluated. The page holds a plain pointer to this local, which therefore has to
    // outlive it.
    QObject* object = component.createWithInitialProperties({{QStringLiteral("pipeline"), QVariant::fromValue(&pipeline)}});
    auto* page = qobject_cast<QQuickItem*>(object);
    if (!page) {
        std::fprintf(stderr, "ProcessingPage did not load: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    QQuickWindow window;
    window.resize(1100, 720);
    // The visual parent puts the page into the window's scene but does not take ownership; the
    // page is deleted by hand at the end.
    page->setParentItem(window.contentItem());
    page->setSize(QSizeF(1100, 720));
    window.show();
    int frames = 0;
    QObject::connect(&window, &QQuickWindow::frameSwapped, [&frames] { ++frames; });
    QElapsedTimer settle;
    settle.start();
    // Loading and the first layout get 300 ms of event processing here, so that their cost does
    // not count towards the first lines.
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents();

    const QStringList samples = {
        QStringLiteral("  river.wav: 0:12, TC: 01:00:00:00, 48000Hz"),
        QStringLiteral("⛏ Transcribing with Whisper..."),
        QStringLiteral("  Chunk 3/12: 41 segments · a long line of transcript text that wraps inside the panel "
                       "when the window is narrow, as real transcript lines often do"),
        QStringLiteral("✓ Probed 2 files"),
    };
    const QList<LogKind> kinds = {LogKind::dim, LogKind::accent, LogKind::muted, LogKind::green};

    const int framesBefore = frames;
    qint64 slowest = 0;
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < lines; ++i) {
        QElapsedTimer one;
        one.start();
        pipeline.log(samples.at(i % samples.size()), kinds.at(i % kinds.size()));
        // Inside the timed span on purpose: the events that follow an append, not just the call to
        // log, make up a line's cost.
        QCoreApplication::processEvents();
        slowest = std::max(slowest, one.nsecsElapsed());
    }
    const double totalMs = static_cast<double>(total.nsecsElapsed()) / 1e6;
    std::printf("lines appended:      %d\n", lines);
    // The average covers the whole loop: 30,000 ms over 20,000 lines is 1.5 ms, within the goal
    // even if the slowest line took far longer.
    std::printf("time per line:       %.3f ms\n", totalMs / lines);
    std::printf("slowest line:        %.3f ms\n", static_cast<double>(slowest) / 1e6);
    std::printf("frames drawn:        %d in %.0f ms\n", frames - framesBefore, totalMs);
    std::printf("goal:                under 2 ms per line, the window drawing throughout\n");
    // Deleted while the window, pipeline and engine it uses still exist; as locals they go only
    // when main returns.
    delete object;
    return 0;
}
