#pragma once

#include "HttpLimits.h"

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>
#include <optional>

class QCoreApplication;

// Everything the service is told at start: command-line options first, then environment
// variables, then defaults. `--help` lists them.
struct ServiceConfig {
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 8765;         // 0: any free port (printed at start)
    QString publicUrl;           // the address clients use; empty: http://<address>:<port>
    QString dataDir;             // uploads, the plugin package, the SQLite file
    QString database;            // sqlite:<file> or postgresql://…; empty: SQLite in dataDir
    QString pluginVersion;       // the newest plugin version this service hands out
    QString releaseNotes;
    QString pluginFiles;         // a folder of plugin files; empty or missing: the minimal plugin
    std::int64_t maxUploadBytes = 200LL * 1024 * 1024;
    std::int64_t initialCredits = 10; // credits of a new account
    std::int64_t creditsPerJob = 1;
    int pbkdf2Iterations = 210000;
    int signInAttempts = 5;      // failed sign-ins per e-mail address from one client within signInWindowMinutes
    int signInAttemptsPerAddress = 100; // the same from one client address, whatever the e-mail
    int signInAttemptsPerAccount = 20; // per e-mail address from every client address but those it signed in from
    int signInWindowMinutes = 15;
    int accountsPerAddress = 10; // accounts created from one client address within accountWindowMinutes
    int accountWindowMinutes = 60;
    QList<QPair<QHostAddress, int>> trustedProxies; // whose X-Forwarded-For names the client
    int jobLeaseSeconds = 60;    // a running job whose process has not renewed it for this long is ended
    int databaseTimeoutMs = 5000; // the bound of one database statement, and of a request's wait for it
    double targetMinutes = 3.0;  // length the story of a cloud job aims at
    QString portFile;            // when set, the port actually used is written there
    HttpLimits http;             // time-outs and connection caps

    // Parses the application's arguments; on a usage error prints it and returns nullopt.
    [[nodiscard]] static std::optional<ServiceConfig> fromArguments(const QCoreApplication& app);

    [[nodiscard]] QString effectivePublicUrl(quint16 boundPort) const;
};
