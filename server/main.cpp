// orelo-service: the maker's web service as a program of its own. `orelo-service --help`
// lists its options.
#include "Service.h"
#include "ServiceConfig.h"

#include "platform/WholeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the event loop, so the database is closed cleanly.
void quitOnSignals(QCoreApplication& app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(signalPipe[0], &byte, 1);
        app.quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orelo-service"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    const std::optional<ServiceConfig> config = ServiceConfig::fromArguments(app);
    if (!config)
        return 2;
    // The pipeline keeps its working files in the cache folder: the service's own, in its data.
    qputenv("XDG_CACHE_HOME", QDir(config->dataDir).filePath(QStringLiteral("work")).toUtf8());

    Service service(*config);
    QString error;
    if (!service.start(&error)) {
        std::fprintf(stderr, "orelo-service: %s\n", qPrintable(error));
        return 1;
    }
    // Before anything says where the service listens (the port file, which a launcher waits for,
    // then the line below): a stop that comes right after is a clean one, not the end of the
    // process by the signal itself.
    quitOnSignals(app);
    if (!config->portFile.isEmpty()) {
        const Failable<> written = WholeFile::write(config->portFile, QByteArray::number(service.port()) + '\n');
        if (!written) {
            std::fprintf(stderr, "orelo-service: cannot write %s: %s\n", qPrintable(config->portFile),
                         qPrintable(written.reason()));
            return 1;
        }
    }
    std::printf("Orelo service listening on %s\n", qPrintable(service.publicUrl()));
    std::fflush(stdout);
    const int code = app.exec();
    // The clean stop waits for the database (the job runner signs off, the connections close); a
    // database that no longer answers must not keep the service from ending.
    const int boundMs = config->databaseTimeoutMs + 5000;
    std::thread([boundMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(boundMs));
        std::fprintf(stderr,
                     "orelo-service: the database did not answer within %d s of the request to stop; stopped without "
                     "waiting for it\n",
                     boundMs / 1000);
        std::fflush(stderr);
        ::_exit(1);
    }).detach();
    return code;
}
