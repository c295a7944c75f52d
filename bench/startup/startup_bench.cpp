// Time from starting the application's process to the first frame of its window, on the
// offscreen platform with a fresh home folder (no stored token, so the sign-in view shows).
//
//   startup_bench [--runs N] [--app PATH]
//
// The application reports its first frame when ORELO_REPORT_FIRST_FRAME=quit is set and then
// leaves; the time is measured here, from QProcess::start to that line.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("runs"), QStringLiteral("Number of starts (default 7)."), QStringLiteral("N"),
                      QStringLiteral("7")});
    parser.addOption({QStringLiteral("app"), QStringLiteral("The OreloManager executable."), QStringLiteral("PATH"),
                      QStringLiteral(ORELO_APP_EXECUTABLE)});
    parser.process(app);
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());
    const QString program = parser.value(QStringLiteral("app"));

    QList<double> times;
    for (int i = 0; i < runs + 1; ++i) {
        QTemporaryDir home;
        QDir().mkpath(home.path() + QStringLiteral("/runtime"));
        QFile::setPermissions(home.path() + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/cache"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ORELO_REPORT_FIRST_FRAME"), QStringLiteral("quit"));
        // Nothing answers here: the start must not wait for the service.
        env.insert(QStringLiteral("ORELO_SERVICE_URL"), QStringLiteral("http://127.0.0.1:9"));

        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer timer;
        timer.start();
        process.start(program, {});
        double firstFrameMs = -1;
        while (process.state() != QProcess::NotRunning || process.canReadLine()) {
            if (!process.canReadLine() && !process.waitForReadyRead(30000))
                break;
            while (process.canReadLine()) {
                const QByteArray line = process.readLine();
                if (firstFrameMs < 0 && line.startsWith("first frame"))
                    firstFrameMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            }
            if (firstFrameMs >= 0)
                break;
        }
        process.waitForFinished(10000);
        if (firstFrameMs < 0) {
            std::fprintf(stderr, "run %d: no first frame reported (exit code %d)\n", i, process.exitCode());
            return 1;
        }
        // The first start warms the file cache; it is not counted.
        if (i > 0)
            times.append(firstFrameMs);
    }

    std::sort(times.begin(), times.end());
    const double median = times.at(times.size() / 2);
    std::printf("start to first frame over %d runs: median %.1f ms, best %.1f ms, worst %.1f ms (goal < 500 ms)\n",
                static_cast<int>(times.size()), median, times.first(), times.last());
    return median < 500 ? 0 : 2;
}
