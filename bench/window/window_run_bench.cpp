// The wizard's window through a whole run of a 60-minute interview (the generated two-file
// interview the benchmarks share), from the files dropped to the review page drawn, against
// loopback speech and model services that answer like the real ones (300 s chunks of about 85
// lines each, word timings for every moment, a story of 40 moments). Prints the longest stall of the
// event loop (a 1 ms timer measuring its own lateness, with the main thread's own processor time
// in that stall and the run's log line then) and the window process's memory at the start, at the
// end and at its peak, beside the load average. The services run in a second process of this
// program, so their work is not the window's. Run it under xvfb-run for xcb, or with
// QT_QPA_PLATFORM=offscreen.
//
//   window_run_bench [--minutes 60] [--settle S] [--delay MS]
//
// Goal: longest stall < 50 ms; window memory < 150 MB.
#include "../BenchFigures.h"
#include "BenchMedia.h"
#include "FakeHttpServer.h"

#include "app/AppFonts.h"
#include "app/GraphicsChoice.h"
#include "app/OreloManagerApp.h"
#include "pipeline/PipelineLogModel.h"

#include <QAbstractItemModel>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

Q_IMPORT_QML_PLUGIN(OreloManagerPlugin)

namespace {

using BenchFigures::loadAverage;
using BenchFigures::threadCpuNs;

const QString kTranscriptions = QStringLiteral("/v1/audio/transcriptions");
const QString kMessages = QStringLiteral("/v1/messages");
constexpr double lineSeconds = 3.5;
constexpr int moments = 40;

const QStringList sentences = {
    QStringLiteral("We walked down to the water every morning before the others woke up."),
    QStringLiteral(
        "My father never said much about the war, but he kept every letter in a box under the bed."),
    QStringLiteral("The boats were heavy and the river was cold, and nobody complained."),
    QStringLiteral("When the factory closed the whole town went quiet for a year."),
    QStringLiteral("I remember the smell of the bakery on the corner and the radio in the kitchen."),
};

// A field of /proc/self/status in MB.
double statusMb(const char* field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field)))
                       .simplified()
                       .split(' ')
                       .value(0)
                       .toDouble() /
                   1024.0;
    }
    return -1;
}

QJsonObject storyAnswer(double seconds)
{
    QJsonArray segments;
    QJsonArray indices;
    double total = 0;
    const double step = std::floor((seconds - 120) / moments / lineSeconds) * lineSeconds;
    for (int i = 0; i < moments; ++i) {
        const double start = 63 + i * step;
        const double end = start + 2 * lineSeconds;
        const QString text =
            sentences.at(i % sentences.size()) + QLatin1Char(' ') + sentences.at((i + 1) % sentences.size());
        segments.append(QJsonObject{{"index", i},
                                    {"startTime", start},
                                    {"endTime", end},
                                    {"sourceClip", "source"},
                                    {"transcript", text},
                                    {"translation", text},
                                    {"chapter", QStringLiteral("Chapter %1").arg(1 + i / 10)}});
        indices.append(i);
        total += end - start;
    }
    return {{"segments", segments},
            {"structure",
             QJsonObject{{"acts", QJsonArray{QJsonObject{{"name", "Morning"}, {"segments", indices}}}},
                         {"totalDuration", total}}},
            {"subtitles", QJsonArray{}},
            {"estimatedDuration", total}};
}

// The services' process: answers every chunk, every word timing and every Messages request of one
// run, each `delayMs` late, until it is ended.
int serve(int minutes, int delayMs)
{
    FakeHttpServer server;
    if (!server.isListening())
        return 1;
    const double seconds = minutes * 60.0;
    const int chunks = static_cast<int>(std::ceil(seconds / 300.0));
    for (int c = 0; c < chunks; ++c) {
        QJsonArray lines;
        for (int k = 0; k * lineSeconds < 300; ++k)
            lines.append(QJsonObject{{"start", k * lineSeconds},
                                     {"end", k * lineSeconds + lineSeconds - 0.3},
                                     {"text", QLatin1Char(' ') + sentences.at((c + k) % sentences.size())}});
        FakeHttpServer::Response answer =
            FakeHttpServer::json(QJsonObject{{"text", "..."}, {"language", "english"}, {"segments", lines}});
        answer.delayMs = delayMs;
        server.respondWhen("POST", kTranscriptions,
                           QString::asprintf("filename=\"chunk_%03d.wav\"", c).toUtf8(), answer);
    }
    // Every other transcription is a moment's word timing: two sentences' words over seven seconds.
    QJsonArray words;
    double t = 0.1;
    for (const QString& word :
         (sentences.at(0) + QLatin1Char(' ') + sentences.at(1)).split(QLatin1Char(' '))) {
        words.append(QJsonObject{{"word", word}, {"start", t}, {"end", t + 0.22}});
        t += 0.27;
    }
    FakeHttpServer::Response timing = FakeHttpServer::json(QJsonObject{{"text", "..."}, {"words", words}});
    timing.delayMs = delayMs;
    server.setDefault("POST", kTranscriptions, timing);

    const QString text = QStringLiteral("```json\n") +
                         QString::fromUtf8(QJsonDocument(storyAnswer(seconds)).toJson()) +
                         QStringLiteral("\n```");
    FakeHttpServer::Response story = FakeHttpServer::json(
        QJsonObject{{"id", "msg_1"},
                    {"type", "message"},
                    {"role", "assistant"},
                    {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}},
                    {"stop_reason", "end_turn"}});
    story.delayMs = delayMs;
    server.setDefault("POST", kMessages, story);

    std::printf("%s\n", qPrintable(server.baseUrl()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

struct Stall {
    double ms = 0;
    double cpuMs = 0;
    QString during;
};

} // namespace

int main(int argc, char* argv[])
{
    bool serving = false;
    for (int i = 1; i < argc; ++i)
        serving = serving || std::strcmp(argv[i], "--serve") == 0;
    if (serving) {
        QCoreApplication app(argc, argv);
        QCommandLineParser parser;
        parser.addOptions(
            {{"serve", "Run the services."}, {"minutes", "", "N", "60"}, {"delay", "", "MS", "300"}});
        parser.process(app);
        return serve(parser.value("minutes").toInt(), parser.value("delay").toInt());
    }

    // The run's cache, projects and settings in a folder of its own.
    QTemporaryDir home;
    for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        qputenv(name, QFile::encodeName(home.filePath(QString::fromLatin1(name))));

    GraphicsChoice::beforeApplication();
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOptions(
        {{"minutes", "Length of the interview in minutes (default 60).", "N", "60"},
         {"settle", "Seconds the review page stays up after the run (default 5).", "S", "5"},
         {"delay", "The services' delay per answer in milliseconds (default 300).", "MS", "300"}});
    parser.process(app);
    const int minutes = std::max(2, parser.value("minutes").toInt());
    const int settleSeconds = std::max(0, parser.value("settle").toInt());

    QString camera, recorder;
    if (!BenchMedia::ensureInterview(QStringLiteral(ORELO_BENCH_MEDIA_DIR), camera, recorder, minutes)) {
        std::fprintf(stderr, "could not make the interview\n");
        return 1;
    }

    QProcess services;
    services.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    services.start(QCoreApplication::applicationFilePath(),
                   {"--serve", "--minutes", QString::number(minutes), "--delay", parser.value("delay")});
    if (!services.waitForReadyRead(30000)) {
        std::fprintf(stderr, "the services did not start\n");
        return 1;
    }
    const QByteArray baseUrl = services.readLine().trimmed();
    qputenv("OPENAI_API_KEY", "sk-bench-openai-0123456789abcdefghijklmnopqrstuvwxyz");
    qputenv("ANTHROPIC_API_KEY", "sk-ant-bench-0123456789abcdefghijklmnopqrstuvwxyz");
    qputenv("OPENAI_BASE_URL", baseUrl);
    qputenv("ANTHROPIC_BASE_URL", baseUrl);

    GraphicsChoice::apply();
    OreloManagerApp::useControlsStyle();
    AppFonts::load();
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData(QByteArrayLiteral("import QtQuick\nimport OreloManager\n"
                                        "Rectangle { color: Theme.background\n"
                                        "  property alias view: view\n"
                                        "  MineView { id: view; anchors.fill: parent } }\n"),
                      QUrl(QStringLiteral("qrc:/bench/WindowRun.qml")));
    QObject* object = component.create();
    auto* root = qobject_cast<QQuickItem*>(object);
    if (!root) {
        std::fprintf(stderr, "MineView did not load: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    QQuickWindow window;
    window.resize(1280, 800);
    // As the application's window does: what is made asynchronously is made between frames.
    engine.setIncubationController(window.incubationController());
    root->setParentItem(window.contentItem());
    root->setSize(QSizeF(1280, 800));
    auto* view = root->property("view").value<QQuickItem*>();
    QObject* flow = view->property("flow").value<QObject*>();
    QObject* pipeline = flow->property("pipeline").value<QObject*>();
    auto* logs = pipeline->property("logs").value<QAbstractItemModel*>();

    int frames = 0;
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &app, [&frames] { ++frames; }, Qt::QueuedConnection);
    QElapsedTimer clock;
    clock.start();
    window.show();
    while (frames == 0 && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double rssStart = statusMb("VmRSS:");

    // The last log line, to tell in which part of the run a stall fell.
    QString lastLine = QStringLiteral("(before the run)");
    QObject::connect(logs, &QAbstractItemModel::rowsInserted, &app, [&](const QModelIndex&, int, int last) {
        lastLine = logs->data(logs->index(last, 0), PipelineLogModel::TextRole).toString();
    });

    // A 1 ms timer: the time between two of its turns beyond its interval is the event loop held.
    QList<Stall> stalls;
    qint64 lastTurn = clock.nsecsElapsed();
    qint64 lastCpu = threadCpuNs();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, &app, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        const double gap = static_cast<double>(now - lastTurn) / 1e6;
        if (gap > 20)
            stalls.append(Stall{gap, static_cast<double>(cpu - lastCpu) / 1e6, lastLine});
        lastTurn = now;
        lastCpu = cpu;
    });
    ticker.start();

    const QVariantList urls{QUrl::fromLocalFile(camera).toString(), QUrl::fromLocalFile(recorder).toString()};
    QMetaObject::invokeMethod(view->property("currentPage").value<QObject*>(), "handleDrop",
                              Q_ARG(QVariant, urls));
    QElapsedTimer run;
    run.start();
    while (!flow->property("actionEnabled").toBool() && run.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QMetaObject::invokeMethod(flow, "startFromStyle");
    while (flow->property("currentStep").toInt() == 2 || run.elapsed() < 2000) {
        if (run.elapsed() > 40 * 60 * 1000)
            break;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    const double runSeconds = static_cast<double>(run.nsecsElapsed()) / 1e9;
    const bool reviewed = flow->property("currentStep").toInt() == 3;
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < settleSeconds * 1000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ticker.stop();
    const double rssEnd = statusMb("VmRSS:");
    const double rssPeak = statusMb("VmHWM:");
    services.kill();
    services.waitForFinished();

    if (!reviewed) {
        std::fprintf(stderr, "the run did not reach the review page; its log:\n");
        for (int i = 0; i < logs->rowCount(); ++i)
            std::fprintf(stderr, "  %s\n",
                         qPrintable(logs->data(logs->index(i, 0), PipelineLogModel::TextRole).toString()));
        return 1;
    }
    std::sort(stalls.begin(), stalls.end(), [](const Stall& a, const Stall& b) { return a.ms > b.ms; });
    const double longest = stalls.isEmpty() ? 0 : stalls.first().ms;
    const bool software = window.rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
    std::printf("wizard window, %d-minute interview, %s on %s\n", minutes, software ? "software" : "opengl",
                qPrintable(QGuiApplication::platformName()));
    std::printf("run to review:            %.1f s, %d frames drawn\n", runSeconds, frames);
    std::printf("event-loop stalls > 20 ms: %lld\n", static_cast<long long>(stalls.size()));
    for (qsizetype i = 0; i < std::min<qsizetype>(8, stalls.size()); ++i)
        std::printf("  %7.1f ms (main thread's own work %6.1f ms) after \"%s\"\n", stalls[i].ms,
                    stalls[i].cpuMs, qPrintable(stalls[i].during.left(60)));
    std::printf("longest stall:            %.1f ms (%.2f x the 50 ms goal)\n", longest, longest / 50);
    std::printf("window memory:            %.0f MB at the start, %.0f MB at the end, %.0f MB at its peak "
                "(%.2f x the 150 MB goal)\n",
                rssStart, rssEnd, rssPeak, rssPeak / 150);
    std::printf("load average:             %s (goal: stall < 50 ms, memory < 150 MB)\n",
                qPrintable(loadAverage()));
    delete object;
    return longest < 50 && rssPeak < 150 ? 0 : 2;
}
