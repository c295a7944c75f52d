#include "ServiceConfig.h"

#include "ClientAddress.h"
#include "OptionReader.h"

#include "service/Constants.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cstdio>
#include <limits>

namespace {

std::optional<QString> readSecretFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll()).trimmed();
}

} // namespace

std::optional<ServiceConfig> ServiceConfig::fromArguments(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The Orelo web service: accounts and sign-in pages, the plugin package and cloud mining jobs.\n"
        "Every option may also come from the environment variable named with it; an option wins.\n"
        "Credits: a new account starts with the initial credits; each cloud job costs the credits per\n"
        "job when it is started, and a job that ends in an error gives them back."));
    parser.addHelpOption();
    const QCommandLineOption listen({QStringLiteral("listen")},
                                    QStringLiteral("Address and port to listen on, port 0 for any free port "
                                                   "[ORELO_SERVICE_LISTEN, default 127.0.0.1:8765]."),
                                    QStringLiteral("host:port"));
    const QCommandLineOption publicUrl({QStringLiteral("public-url")},
                                       QStringLiteral("Address clients reach the service at, e.g. behind an https "
                                                      "proxy [ORELO_SERVICE_PUBLIC_URL]."),
                                       QStringLiteral("url"));
    const QCommandLineOption dataDir({QStringLiteral("data-dir")},
                                     QStringLiteral("Folder for uploads, the plugin package and the SQLite database "
                                                    "[ORELO_SERVICE_DATA, default <user data>/OreloManager/service]."),
                                     QStringLiteral("folder"));
    const QCommandLineOption database({QStringLiteral("database")},
                                      QStringLiteral("sqlite:<file> or postgresql://user:password@host:port/name "
                                                     "[ORELO_SERVICE_DATABASE, default SQLite in the data folder]."),
                                      QStringLiteral("address"));
    const QCommandLineOption pluginVersion({QStringLiteral("plugin-version")},
                                           QStringLiteral("Newest plugin version handed out "
                                                          "[ORELO_SERVICE_PLUGIN_VERSION, default %1].")
                                               .arg(Constants::App::pluginVersion),
                                           QStringLiteral("version"));
    const QCommandLineOption releaseNotes({QStringLiteral("release-notes")},
                                          QStringLiteral("Release notes of that version [ORELO_SERVICE_RELEASE_NOTES]."),
                                          QStringLiteral("text"));
    const QCommandLineOption pluginFiles({QStringLiteral("plugin-files")},
                                         QStringLiteral("Folder of plugin files to package "
                                                        "[ORELO_SERVICE_PLUGIN_FILES, default the files carried "
                                                        "with the application, else the minimal plugin]."),
                                         QStringLiteral("folder"));
    const QCommandLineOption maxUpload({QStringLiteral("max-upload-mb")},
                                       QStringLiteral("Largest upload in MiB [ORELO_SERVICE_MAX_UPLOAD_MB, default 200]."),
                                       QStringLiteral("n"));
    const QCommandLineOption initialCredits({QStringLiteral("initial-credits")},
                                            QStringLiteral("Credits of a new account "
                                                           "[ORELO_SERVICE_INITIAL_CREDITS, default 10]."),
                                            QStringLiteral("n"));
    const QCommandLineOption creditsPerJob({QStringLiteral("credits-per-job")},
                                           QStringLiteral("Credits one cloud job costs "
                                                          "[ORELO_SERVICE_CREDITS_PER_JOB, default 1]."),
                                           QStringLiteral("n"));
    const QCommandLineOption iterations({QStringLiteral("pbkdf2-iterations")},
                                        QStringLiteral("PBKDF2 rounds for new passwords "
                                                       "[ORELO_SERVICE_PBKDF2_ITERATIONS, default 210000]."),
                                        QStringLiteral("n"));
    const QCommandLineOption attempts({QStringLiteral("sign-in-attempts")},
                                      QStringLiteral("Failed sign-ins allowed per e-mail address from one client address "
                                                     "in 15 minutes (failures elsewhere do not hold back the account's "
                                                     "owner) [ORELO_SERVICE_SIGN_IN_ATTEMPTS, default 5]."),
                                      QStringLiteral("n"));
    const QCommandLineOption attemptsPerAddress({QStringLiteral("sign-in-attempts-per-address")},
                                                QStringLiteral("Failed sign-ins allowed from one client address in 15 "
                                                               "minutes, whatever the e-mail address "
                                                               "[ORELO_SERVICE_SIGN_IN_ATTEMPTS_PER_ADDRESS, default 100]."),
                                                QStringLiteral("n"));
    const QCommandLineOption attemptsPerAccount({QStringLiteral("sign-in-attempts-per-account")},
                                                QStringLiteral("Failed sign-ins allowed per e-mail address in 15 minutes "
                                                               "from all client addresses together; the addresses the "
                                                               "account signed in from before are not held back "
                                                               "[ORELO_SERVICE_SIGN_IN_ATTEMPTS_PER_ACCOUNT, default 20]."),
                                                QStringLiteral("n"));
    const QCommandLineOption accountsPerAddress({QStringLiteral("accounts-per-address")},
                                                QStringLiteral("Accounts that may be created from one client address "
                                                               "(IPv6: one /64) in an hour "
                                                               "[ORELO_SERVICE_ACCOUNTS_PER_ADDRESS, default 10]."),
                                                QStringLiteral("n"));
    const QCommandLineOption trustedProxies({QStringLiteral("trusted-proxy")},
                                            QStringLiteral("Addresses or subnets of the front proxies, comma-separated; "
                                                           "only their X-Forwarded-For header is believed "
                                                           "[ORELO_SERVICE_TRUSTED_PROXIES, default none]."),
                                            QStringLiteral("addresses"));
    const QCommandLineOption jobLease({QStringLiteral("job-lease-seconds")},
                                      QStringLiteral("A running cloud job whose process has not been heard from for "
                                                     "this long is ended, with its credits given back "
                                                     "[ORELO_SERVICE_JOB_LEASE_SECONDS, default 60]."),
                                      QStringLiteral("n"));
    const QCommandLineOption databaseTimeout({QStringLiteral("database-timeout")},
                                             QStringLiteral("Longest wait for one database statement (a lock held "
                                                            "elsewhere, a stalled server); past it the request is "
                                                            "answered 503 with Retry-After "
                                                            "[ORELO_SERVICE_DATABASE_TIMEOUT, default 5]."),
                                             QStringLiteral("seconds"));
    const QCommandLineOption openaiKeyFile({QStringLiteral("openai-key-file")},
                                           QStringLiteral("File holding the OpenAI key [OPENAI_API_KEY holds the "
                                                          "key itself]."),
                                           QStringLiteral("file"));
    const QCommandLineOption anthropicKeyFile({QStringLiteral("anthropic-key-file")},
                                              QStringLiteral("File holding the Anthropic key [ANTHROPIC_API_KEY "
                                                             "holds the key itself]."),
                                              QStringLiteral("file"));
    const QCommandLineOption openaiUrl({QStringLiteral("openai-url")},
                                       QStringLiteral("Scheme and host of the transcription endpoint [OPENAI_BASE_URL]."),
                                       QStringLiteral("url"));
    const QCommandLineOption anthropicUrl({QStringLiteral("anthropic-url")},
                                          QStringLiteral("Scheme and host of the Messages endpoint "
                                                         "[ANTHROPIC_BASE_URL]."),
                                          QStringLiteral("url"));
    const QCommandLineOption portFile({QStringLiteral("port-file")},
                                      QStringLiteral("Write the port actually listened on to this file."),
                                      QStringLiteral("file"));
    parser.addOptions({listen, publicUrl, dataDir, database, pluginVersion, releaseNotes, pluginFiles, maxUpload,
                       initialCredits, creditsPerJob, iterations, attempts, attemptsPerAddress, attemptsPerAccount, accountsPerAddress,
                       trustedProxies,
                       jobLease, databaseTimeout, openaiKeyFile, anthropicKeyFile,
                       openaiUrl, anthropicUrl, portFile});
    parser.addOptions(HttpLimits::options());
    parser.process(app);

    const OptionReader options(parser);
    const auto value = [&options](const QCommandLineOption& option, const char* variable) {
        return options.text(option, variable);
    };
    const auto usage = [](const QString& message) -> std::optional<ServiceConfig> {
        std::fprintf(stderr, "orelo-service: %s\n", qPrintable(message));
        return std::nullopt;
    };
    constexpr std::int64_t unbounded = std::numeric_limits<std::int64_t>::max();

    ServiceConfig config;
    const QString listenText = value(listen, "ORELO_SERVICE_LISTEN");
    if (!listenText.isEmpty()) {
        const qsizetype colon = listenText.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        const uint port = colon < 0 ? 0 : listenText.mid(colon + 1).toUInt(&ok);
        QString host = colon < 0 ? QString() : listenText.left(colon);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        if (host == QLatin1String("localhost"))
            host = QStringLiteral("127.0.0.1");
        const QHostAddress address(host);
        if (!ok || port > 65535 || address.isNull())
            return usage(QStringLiteral("--listen wants host:port, e.g. 127.0.0.1:8765"));
        config.address = address;
        config.port = quint16(port);
    }
    config.publicUrl = value(publicUrl, "ORELO_SERVICE_PUBLIC_URL");
    while (config.publicUrl.endsWith(QLatin1Char('/')))
        config.publicUrl.chop(1);
    config.dataDir = value(dataDir, "ORELO_SERVICE_DATA");
    if (config.dataDir.isEmpty())
        config.dataDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/OreloManager/service");
    // Child processes (zip, the pipeline's tools) run in folders of their own: a relative data
    // folder is taken from where the service was started.
    config.dataDir = QDir(config.dataDir).absolutePath();
    config.database = value(database, "ORELO_SERVICE_DATABASE");
    config.pluginVersion = value(pluginVersion, "ORELO_SERVICE_PLUGIN_VERSION");
    if (config.pluginVersion.isEmpty())
        config.pluginVersion = Constants::App::pluginVersion;
    config.releaseNotes = value(releaseNotes, "ORELO_SERVICE_RELEASE_NOTES");
    config.pluginFiles = value(pluginFiles, "ORELO_SERVICE_PLUGIN_FILES");
    if (config.pluginFiles.isEmpty())
        config.pluginFiles = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/OreloManager/plugin");

    std::int64_t uploadMiB = config.maxUploadBytes / (1024 * 1024);
    if (!options.number(maxUpload, "ORELO_SERVICE_MAX_UPLOAD_MB", 1, unbounded / (1024 * 1024), &uploadMiB))
        return usage(QStringLiteral("--max-upload-mb wants a whole number of MiB, at least 1"));
    config.maxUploadBytes = uploadMiB * 1024 * 1024;
    if (!options.number(initialCredits, "ORELO_SERVICE_INITIAL_CREDITS", 0, unbounded, &config.initialCredits))
        return usage(QStringLiteral("--initial-credits wants a whole number, at least 0"));
    if (!options.number(creditsPerJob, "ORELO_SERVICE_CREDITS_PER_JOB", 0, unbounded, &config.creditsPerJob))
        return usage(QStringLiteral("--credits-per-job wants a whole number, at least 0"));
    if (!options.number(iterations, "ORELO_SERVICE_PBKDF2_ITERATIONS", 1000, 10000000, &config.pbkdf2Iterations))
        return usage(QStringLiteral("--pbkdf2-iterations wants a number from 1000 to 10000000"));
    if (!options.number(attempts, "ORELO_SERVICE_SIGN_IN_ATTEMPTS", 1, 1000, &config.signInAttempts))
        return usage(QStringLiteral("--sign-in-attempts wants a number from 1 to 1000"));
    if (!options.number(attemptsPerAddress, "ORELO_SERVICE_SIGN_IN_ATTEMPTS_PER_ADDRESS", 1, 100000,
                        &config.signInAttemptsPerAddress))
        return usage(QStringLiteral("--sign-in-attempts-per-address wants a number from 1 to 100000"));
    if (!options.number(attemptsPerAccount, "ORELO_SERVICE_SIGN_IN_ATTEMPTS_PER_ACCOUNT", 1, 100000,
                        &config.signInAttemptsPerAccount))
        return usage(QStringLiteral("--sign-in-attempts-per-account wants a number from 1 to 100000"));
    if (!options.number(accountsPerAddress, "ORELO_SERVICE_ACCOUNTS_PER_ADDRESS", 1, 100000, &config.accountsPerAddress))
        return usage(QStringLiteral("--accounts-per-address wants a number from 1 to 100000"));
    const auto proxies = ClientAddress::parseList(value(trustedProxies, "ORELO_SERVICE_TRUSTED_PROXIES"));
    if (!proxies)
        return usage(QStringLiteral("--trusted-proxy wants addresses or subnets, e.g. 127.0.0.1,10.0.0.0/8"));
    config.trustedProxies = *proxies;
    if (!options.number(jobLease, "ORELO_SERVICE_JOB_LEASE_SECONDS", 2, 86400, &config.jobLeaseSeconds))
        return usage(QStringLiteral("--job-lease-seconds wants a number from 2 to 86400"));
    int databaseSeconds = config.databaseTimeoutMs / 1000;
    if (!options.number(databaseTimeout, "ORELO_SERVICE_DATABASE_TIMEOUT", 1, 300, &databaseSeconds))
        return usage(QStringLiteral("--database-timeout wants a number of seconds from 1 to 300"));
    config.databaseTimeoutMs = databaseSeconds * 1000;

    // The pipeline reads its keys and endpoints from the environment; a key file keeps the key
    // out of the process list.
    for (const auto& [option, variable] : {std::pair{&openaiKeyFile, "OPENAI_API_KEY"},
                                           std::pair{&anthropicKeyFile, "ANTHROPIC_API_KEY"}}) {
        if (!parser.isSet(*option))
            continue;
        const auto key = readSecretFile(parser.value(*option));
        if (!key || key->isEmpty())
            return usage(QStringLiteral("cannot read a key from ") + parser.value(*option));
        qputenv(variable, key->toUtf8());
    }
    if (parser.isSet(openaiUrl))
        qputenv("OPENAI_BASE_URL", parser.value(openaiUrl).toUtf8());
    if (parser.isSet(anthropicUrl))
        qputenv("ANTHROPIC_BASE_URL", parser.value(anthropicUrl).toUtf8());
    config.portFile = parser.value(portFile);
    if (const QString why = config.http.readFrom(options); !why.isEmpty())
        return usage(why);
    config.http.uncappedAddresses = config.trustedProxies;
    return config;
}

QString ServiceConfig::effectivePublicUrl(quint16 boundPort) const
{
    if (!publicUrl.isEmpty())
        return publicUrl;
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
        ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
        : address.toString();
    return QStringLiteral("http://") + host + QLatin1Char(':') + QString::number(boundPort);
}
