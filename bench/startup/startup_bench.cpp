// Time from starting the application's process to the first frame of its window, with a fresh
// home folder (no stored token, so the sign-in view shows, and no shader cache kept from a
// earlier start), on the offscreen platform and on xcb under an Xvfb of its own. On xcb it starts
// the application as it chooses its renderer and again with OpenGL forced (the Mesa software
// rasteriser under Xvfb), so the choice is measured against the path it replaces.
//
//   startup_bench [--runs N] [--app PATH] [--platform offscreen|xcb|both]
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

struct Series {
    QList<double> times;
    QString renderer;
    [[nodiscard]] double median() const { return times.at(times.size() / 2); }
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

std::optional<Series> measure(const QString& label, const QString& program, const QProcessEnvironment& env, int runs)
{
    Series series;
    for (int i = 0; i < runs + 1; ++i) {
        const auto result = startOnce(program, env);
        if (!result) {
            std::fprintf(stderr, "%s, run %d: no first frame reported\n", qPrintable(label), i);
            return std::nullopt;
        }
        // The first start warms the file cache; it is not counted.
        if (i > 0) {
            series.times.append(result->first);
            series.renderer = result->second;
        }
    }
    std::sort(series.times.begin(), series.times.end());
    std::printf("%-26s median %7.1f ms, best %7.1f, worst %7.1f  [%s]  load %s\n", qPrintable(label),
                series.median(), series.times.first(), series.times.last(), qPrintable(series.renderer),
                qPrintable(loadAverage()));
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
    parser.addOption({QStringLiteral("platform"), QStringLiteral("offscreen, xcb or both (default both)."),
                      QStringLiteral("NAME"), QStringLiteral("both")});
    parser.process(app);
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());
    const QString program = parser.value(QStringLiteral("app"));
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
        offscreen = measure(QStringLiteral("offscreen"), program, env, runs);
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
        xcb = measure(QStringLiteral("xcb (as chosen)"), program, env, runs);
        env.insert(QStringLiteral("ORELO_RENDERER"), QStringLiteral("opengl"));
        xcbOpenGL = measure(QStringLiteral("xcb (OpenGL forced)"), program, env, runs);
        if (!xcb || !xcbOpenGL)
            return 1;
        std::printf("xcb as chosen / OpenGL forced: %.2f\n", xcb->median() / xcbOpenGL->median());
    }
    if (offscreen && xcb)
        std::printf("xcb as chosen / offscreen: %.2f\n", xcb->median() / offscreen->median());
    std::printf("load at end %s (goal: every median < 500 ms)\n", qPrintable(loadAverage()));
    const bool met = (!offscreen || offscreen->median() < 500) && (!xcb || xcb->median() < 500);
    return met ? 0 : 2;
}
