// Time from starting the application's process to the first frame of its window, with a fresh
// home folder (no stored token, so the sign-in view shows, and no shader cache kept from a
// earlier start), on the offscreen platform and on xcb under an Xvfb of its own. On xcb it starts
// the application as it chooses its renderer and again with OpenGL forced (the Mesa software
// rasteriser under Xvfb), so the choice is measured against the path it replaces.
//
// Each series is paired with its floor, a bare Qt Quick window of the same size drawn by the
// renderer the application chose (startup_floor), timed the same way from its process start: the
// two start in turn, which one first alternating, and the ratio of each pair is taken, so a drift
// in the machine's speed falls on both sides.
//
//   startup_bench [--runs N] [--app PATH] [--floor PATH] [--platform offscreen|xcb|both]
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

constexpr double ratioGoal = 1.3;

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 == 1 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

struct Series {
    QList<double> times;
    QList<double> floorTimes;
    QList<double> ratios; // each start over its paired floor's
    QString renderer;
    [[nodiscard]] double median() const { return ::median(times); }
    [[nodiscard]] double ratio() const { return ::median(ratios); }
};

// One start; the first frame's time in ms and the renderer the application reported.
std::optional<std::pair<double, QString>> startOnce(const QString& program, const QProcessEnvironment& base)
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
    process.start(program, {});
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

std::optional<Series> measure(const QString& label, const QString& program, const QString& floorProgram,
                              const QProcessEnvironment& env, int runs)
{
    // The first start of each warms the file cache and is not counted; the application's tells
    // which renderer the floor draws with.
    const auto warm = startOnce(program, env);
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
    if (!startOnce(floorProgram, floorEnv)) {
        std::fprintf(stderr, "%s: the floor reported no first frame\n", qPrintable(label));
        return std::nullopt;
    }
    Series series;
    series.renderer = warm->second;
    for (int i = 0; i < runs; ++i) {
        std::optional<std::pair<double, QString>> app;
        std::optional<std::pair<double, QString>> floor;
        if (i % 2 == 0) {
            app = startOnce(program, env);
            floor = startOnce(floorProgram, floorEnv);
        } else {
            floor = startOnce(floorProgram, floorEnv);
            app = startOnce(program, env);
        }
        if (!app || !floor) {
            std::fprintf(stderr, "%s, pair %d: no first frame reported by the %s\n", qPrintable(label), i,
                         app ? "floor" : "application");
            return std::nullopt;
        }
        series.times.append(app->first);
        series.floorTimes.append(floor->first);
        series.ratios.append(app->first / floor->first);
    }
    const auto [best, worst] = std::minmax_element(series.times.cbegin(), series.times.cend());
    const auto [lowest, highest] = std::minmax_element(series.ratios.cbegin(), series.ratios.cend());
    std::printf("%-26s median %7.1f ms, best %7.1f, worst %7.1f  [%s]  load %s\n", qPrintable(label), series.median(),
                *best, *worst, qPrintable(series.renderer), qPrintable(loadAverage()));
    std::printf("%-26s floor median %7.1f ms; ratio %.2f (median of %lld pairs, %.2f to %.2f; goal <= %.2f)\n", "",
                ::median(series.floorTimes), series.ratio(), static_cast<long long>(series.ratios.size()), *lowest,
                *highest, ratioGoal);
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
    parser.addOption({QStringLiteral("platform"), QStringLiteral("offscreen, xcb or both (default both)."),
                      QStringLiteral("NAME"), QStringLiteral("both")});
    parser.process(app);
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());
    const QString program = parser.value(QStringLiteral("app"));
    const QString floorProgram = parser.value(QStringLiteral("floor"));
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
        offscreen = measure(QStringLiteral("offscreen"), program, floorProgram, env, runs);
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
        xcb = measure(QStringLiteral("xcb (as chosen)"), program, floorProgram, env, runs);
        env.insert(QStringLiteral("ORELO_RENDERER"), QStringLiteral("opengl"));
        xcbOpenGL = measure(QStringLiteral("xcb (OpenGL forced)"), program, floorProgram, env, runs);
        if (!xcb || !xcbOpenGL)
            return 1;
        std::printf("xcb as chosen / OpenGL forced: %.2f\n", xcb->median() / xcbOpenGL->median());
    }
    if (offscreen && xcb)
        std::printf("xcb as chosen / offscreen: %.2f\n", xcb->median() / offscreen->median());
    std::printf("load at end %s (goal: every median < 500 ms, and the offscreen and as-chosen ratios <= %.2f)\n",
                qPrintable(loadAverage()), ratioGoal);
    const auto meets = [](const std::optional<Series>& series) {
        return !series || (series->median() < 500 && series->ratio() <= ratioGoal);
    };
    const bool met = meets(offscreen) && meets(xcb);
    return met ? 0 : 2;
}
