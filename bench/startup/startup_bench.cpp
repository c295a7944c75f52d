// Time from starting the application's process to the first frame of its window, with a fresh
// home folder (no stored token, so the sign-in view shows, and no shader cache kept from a
// earlier start), on the offscreen platform and on xcb under an Xvfb of its own. On xcb it starts
// the application as it chooses its renderer and again with OpenGL forced (the Mesa software
// rasteriser under Xvfb), so the choice is measured against the path it replaces.
//
// Each series is paired with three floors, each timed the same way from its process start and
// drawn by the renderer the application chose: a bare Qt Quick window of the same size and colour
// (startup_floor); what every Qt Quick Controls program pays, a QApplication with the Basic style
// and the application's own fonts showing an ApplicationWindow of that size and colour
// (startup_floor_controls); and that window drawing the text of the application's first frame in
// the application's faces (startup_floor_controls --text). The four start in turn, the
// application first in one round and last in the next, and the ratio of each start to its
// floors' in the same round is taken, so a drift in the machine's speed falls on all sides. The
// goal is set against the Controls floor that draws the same text, on xcb; the plain Controls
// window's ratio says what the text costs on top, the bare window's how much of the start every
// Controls program pays.
//
//   startup_bench [--runs N] [--app PATH] [--floor PATH] [--controls-floor PATH]
//                 [--platform offscreen|xcb|both]
//
// The application reports its first frame when ORELO_REPORT_FIRST_FRAME=quit is set and then
// leaves; the time is measured here, from QProcess::start to that line.
#include "../BenchFigures.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

using BenchFigures::loadAverage;

// Against the Controls floor that draws the same text, on xcb as the application chooses its renderer.
constexpr double ratioGoal = 1.1;

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 == 1 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

struct Series {
    QList<double> times;
    QList<double> floorTimes;
    QList<double> ratios; // each start over the bare window's in its round
    QList<double> controlsTimes;
    QList<double> controlsRatios; // each start over the Controls window's in its round
    QList<double> textTimes;
    QList<double> textRatios; // each start over the Controls window's with the same text in its round
    QString renderer;
    [[nodiscard]] double median() const { return ::median(times); }
    [[nodiscard]] double textRatio() const { return ::median(textRatios); }
};

// One start; the first frame's time in ms and the renderer the application reported.
std::optional<std::pair<double, QString>> startOnce(const QString& program, const QStringList& arguments,
                                                    const QProcessEnvironment& base)
{
    QTemporaryDir home;
    QDir().mkpath(home.path() + QStringLiteral("/runtime"));
    QFile::setPermissions(home.path() + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = base;
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/cache"));
    env.insert(QStringLiteral("ORELO_REPORT_FIRST_FRAME"), QStringLiteral("quit"));
    // Nothing answers here: the start must not wait for the service.
    env.insert(QStringLiteral("ORELO_SERVICE_URL"), QStringLiteral("http://127.0.0.1:9"));

    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    std::optional<std::pair<double, QString>> out;
    while (!out && (process.state() != QProcess::NotRunning || process.canReadLine())) {
        if (!process.canReadLine() && !process.waitForReadyRead(30000))
            break;
        while (process.canReadLine()) {
            const QByteArray line = process.readLine();
            if (!out && line.startsWith("first frame")) {
                const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
                const QString text = QString::fromLatin1(line);
                const qsizetype open = text.indexOf(QLatin1Char('('));
                out.emplace(ms, open < 0 ? QString() : text.mid(open + 1).section(QLatin1Char(')'), 0, 0));
            }
        }
    }
    process.waitForFinished(10000);
    return out;
}

struct Programs {
    QString app;
    QString floor;
    QString controlsFloor;
};

std::optional<Series> measure(const QString& label, const Programs& programs, const QProcessEnvironment& env, int runs)
{
    // The first start of each warms the file cache and is not counted; the application's tells
    // which renderer the floor draws with.
    const QString& program = programs.app;
    const auto warm = startOnce(program, {}, env);
    if (!warm) {
        std::fprintf(stderr, "%s: no first frame reported\n", qPrintable(label));
        return std::nullopt;
    }
    QProcessEnvironment floorEnv = env;
    floorEnv.remove(QStringLiteral("ORELO_RENDERER"));
    if (warm->second == QLatin1String("software")) {
        floorEnv.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        floorEnv.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    }
    const QStringList withText{QStringLiteral("--text")};
    for (const auto& [floorProgram, arguments] : {std::pair{programs.floor, QStringList()},
                                                  std::pair{programs.controlsFloor, QStringList()},
                                                  std::pair{programs.controlsFloor, withText}}) {
        if (!startOnce(floorProgram, arguments, floorEnv)) {
            std::fprintf(stderr, "%s: %s %s reported no first frame\n", qPrintable(label), qPrintable(floorProgram),
                         qPrintable(arguments.join(QLatin1Char(' '))));
            return std::nullopt;
        }
    }
    Series series;
    series.renderer = warm->second;
    for (int i = 0; i < runs; ++i) {
        // The floor with the same text always starts next to the application, before it in one
        // round and after it in the next, the plain Controls window beyond it; the bare window
        // takes the far end.
        std::optional<std::pair<double, QString>> app;
        std::optional<std::pair<double, QString>> floor;
        std::optional<std::pair<double, QString>> controls;
        std::optional<std::pair<double, QString>> text;
        if (i % 2 == 0) {
            app = startOnce(program, {}, env);
            text = startOnce(programs.controlsFloor, withText, floorEnv);
            controls = startOnce(programs.controlsFloor, {}, floorEnv);
            floor = startOnce(programs.floor, {}, floorEnv);
        } else {
            floor = startOnce(programs.floor, {}, floorEnv);
            controls = startOnce(programs.controlsFloor, {}, floorEnv);
            text = startOnce(programs.controlsFloor, withText, floorEnv);
            app = startOnce(program, {}, env);
        }
        if (!app || !floor || !controls || !text) {
            std::fprintf(stderr, "%s, round %d: no first frame reported by the %s\n", qPrintable(label), i,
                         !app ? "application" : !floor ? "bare floor" : !controls ? "Controls floor" : "Controls floor with text");
            return std::nullopt;
        }
        series.times.append(app->first);
        series.floorTimes.append(floor->first);
        series.ratios.append(app->first / floor->first);
        series.controlsTimes.append(controls->first);
        series.controlsRatios.append(app->first / controls->first);
        series.textTimes.append(text->first);
        series.textRatios.append(app->first / text->first);
    }
    const auto [best, worst] = std::minmax_element(series.times.cbegin(), series.times.cend());
    std::printf("%-26s median %7.1f ms, best %7.1f, worst %7.1f  [%s]  load %s\n", qPrintable(label), series.median(),
                *best, *worst, qPrintable(series.renderer), qPrintable(loadAverage()));
    const auto printRatio = [&](const char* floorName, const QList<double>& floorTimes, const QList<double>& ratios,
                                const char* goal) {
        const auto [lowest, highest] = std::minmax_element(ratios.cbegin(), ratios.cend());
        std::printf("%-26s %s median %7.1f ms; ratio %.2f (median of %lld rounds, %.2f to %.2f)%s\n", "", floorName,
                    ::median(floorTimes), ::median(ratios), static_cast<long long>(ratios.size()), *lowest, *highest,
                    goal);
    };
    const QString goal = label.startsWith(QLatin1String("xcb (as chosen)"))
                             ? QStringLiteral("; goal <= %1").arg(ratioGoal, 0, 'f', 2)
                             : QString();
    printRatio("Controls+text ", series.textTimes, series.textRatios, qPrintable(goal));
    printRatio("Controls floor", series.controlsTimes, series.controlsRatios, "");
    printRatio("bare floor    ", series.floorTimes, series.ratios, "");
    std::fflush(stdout);
    return series;
}

// An Xvfb on the first free display from :90; stopped with the object.
class Xvfb {
public:
    bool start()
    {
        for (int number = 90; number < 190; ++number) {
            if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))
                || QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
                continue;
            m_display = QStringLiteral(":%1").arg(number);
            m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            m_process.start(QStringLiteral("Xvfb"), {m_display, QStringLiteral("-screen"), QStringLiteral("0"),
                                                     QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"),
                                                     QStringLiteral("tcp")});
            if (!m_process.waitForStarted(5000))
                return false;
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
            QElapsedTimer waited;
            waited.start();
            while (!QFileInfo::exists(socket) && m_process.state() == QProcess::Running && waited.elapsed() < 10000)
                QThread::msleep(20);
            if (QFileInfo::exists(socket))
                return true;
            m_process.kill();
            m_process.waitForFinished(2000);
        }
        return false;
    }
    ~Xvfb()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(3000))
                m_process.kill();
            m_process.waitForFinished(1000);
        }
    }
    [[nodiscard]] const QString& display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("runs"), QStringLiteral("Number of starts per series (default 7)."),
                      QStringLiteral("N"), QStringLiteral("7")});
    parser.addOption({QStringLiteral("app"), QStringLiteral("The OreloManager executable."), QStringLiteral("PATH"),
                      QStringLiteral(ORELO_APP_EXECUTABLE)});
    parser.addOption({QStringLiteral("floor"), QStringLiteral("The bare window the application is measured against."),
                      QStringLiteral("PATH"), QStringLiteral(ORELO_FLOOR_EXECUTABLE)});
    parser.addOption({QStringLiteral("controls-floor"),
                      QStringLiteral("The Controls window with the application's fonts it is measured against "
                                     "(started again with --text, drawing the first frame's text)."),
                      QStringLiteral("PATH"), QStringLiteral(ORELO_CONTROLS_FLOOR_EXECUTABLE)});
    parser.addOption({QStringLiteral("platform"), QStringLiteral("offscreen, xcb or both (default both)."),
                      QStringLiteral("NAME"), QStringLiteral("both")});
    parser.process(app);
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());
    const Programs programs{parser.value(QStringLiteral("app")), parser.value(QStringLiteral("floor")),
                            parser.value(QStringLiteral("controls-floor"))};
    const QString platform = parser.value(QStringLiteral("platform"));

    QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    base.remove(QStringLiteral("ORELO_RENDERER"));
    base.remove(QStringLiteral("QT_QUICK_BACKEND"));
    base.remove(QStringLiteral("QSG_RHI_BACKEND"));
    std::printf("start to first frame, %d runs per series, load at start %s\n", runs, qPrintable(loadAverage()));

    std::optional<Series> offscreen;
    if (platform != QLatin1String("xcb")) {
        QProcessEnvironment env = base;
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DISPLAY"));
        offscreen = measure(QStringLiteral("offscreen"), programs, env, runs);
        if (!offscreen)
            return 1;
    }
    std::optional<Series> xcb;
    std::optional<Series> xcbOpenGL;
    if (platform != QLatin1String("offscreen")) {
        Xvfb xvfb;
        if (!xvfb.start()) {
            std::fprintf(stderr, "Xvfb did not start\n");
            return 1;
        }
        QProcessEnvironment env = base;
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), xvfb.display());
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        xcb = measure(QStringLiteral("xcb (as chosen)"), programs, env, runs);
        env.insert(QStringLiteral("ORELO_RENDERER"), QStringLiteral("opengl"));
        xcbOpenGL = measure(QStringLiteral("xcb (OpenGL forced)"), programs, env, runs);
        if (!xcb || !xcbOpenGL)
            return 1;
        std::printf("xcb as chosen / OpenGL forced: %.2f\n", xcb->median() / xcbOpenGL->median());
    }
    if (offscreen && xcb)
        std::printf("xcb as chosen / offscreen: %.2f\n", xcb->median() / offscreen->median());
    std::printf("load at end %s (goal: every median < 500 ms, and xcb as chosen <= %.2f x the Controls floor with the "
                "same text)\n",
                qPrintable(loadAverage()), ratioGoal);
    const bool met = (!offscreen || offscreen->median() < 500) && (!xcb || (xcb->median() < 500 && xcb->textRatio() <= ratioGoal));
    std::printf("goal %s\n", met ? "met" : "not met");
    return met ? 0 : 2;
}
