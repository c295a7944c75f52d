#pragma once

#include "HttpKit.h"
#include "HttpServer.h"
#include "Database.h"
#include "ServiceConfig.h"
#include "SignInLimiter.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class Database;
class DatabasePool;
class PostgresReader;
class VerifiedTokens;
class JobRunner;

// The maker's web service: the sign-in and billing pages, the account and version records,
// the plugin package and the cloud jobs, on one HttpServer.
class Service : public QObject {
    Q_OBJECT
public:
    explicit Service(ServiceConfig config, QObject* parent = nullptr);
    ~Service() override;

    // Opens the database, builds the plugin package and starts listening; false with `error`.
    [[nodiscard]] bool start(QString* error);
    [[nodiscard]] quint16 port() const { return m_port; }
    [[nodiscard]] QString publicUrl() const { return m_publicUrl; }

private:
    using Reply = HttpKit::Reply;

    // What a route's request must bring in its head, checked before any of its body is read.
    // Every body is bounded by smallBodyLimit unless its route says otherwise.
    enum class Head {
        plain,
        token,  // an access token (checked by the route, on the database's threads)
        upload, // a valid access token, checked on the database before any of the body is
                // read; a multipart form up to --max-upload, its "file" part written to disk as
                // it arrives
    };
    // Answers a request through `respond`, at once or later; `segment` is what a route's '*'
    // stood for. An answer that throws has not responded.
    using Answer = std::function<void(const HttpKit::Request& request, const QString& segment,
                                      const HttpServer::Respond& respond)>;
    struct Route {
        QByteArray method;
        QString path; // exact, or ending in '*': one more path segment of any text
        Head head;
        Answer answer;
    };
    // The route of a request, or the methods its path takes (empty: no such path).
    struct Match {
        const Route* route = nullptr;
        QString segment;
        QByteArrayList allowed;
    };
    // Every request the service answers, in one table.
    [[nodiscard]] QList<Route> routeTable();
    [[nodiscard]] Match match(const HttpKit::Request& request) const;
    // What becomes of a request whose head has arrived, before its body is read: refused at
    // once (no or a wrong token, a body over its route's bound), or admitted with a bound.
    [[nodiscard]] HttpServer::Admission admit(const HttpKit::Request& head);
    // The answer to a request that has arrived whole: its route's, 404 or 405.
    void handle(const HttpKit::Request& request, HttpServer::Respond respond);
    // Answers with what `work` returns, run on one of the database's connections off this
    // thread (or with 503 or 500 when it fails or runs past the bound).
    // `spentMs`: what the request's earlier database work took of the bound.
    void answerFromDatabase(const HttpServer::Respond& respond, std::function<Reply(Database&)> work,
                            qint64 spentMs = 0);
    // The answer of a route that may change an account, and the account it changed (empty: none).
    struct AccountChange {
        Reply reply;
        QString account;
    };
    // answerFromDatabase() for such a route: the changed account's tokens are read again by this
    // process before the answer goes out, so the client's next /me here sees the change at once,
    // and `afterChange` runs.
    void answerChangingAccount(const HttpServer::Respond& respond, std::function<AccountChange(Database&)> work,
                               std::function<void()> afterChange = {});
    // An upload's admission: its token checked on the database, then the body taken to disk.
    void admitUpload(const HttpKit::Request& head, std::function<void(HttpServer::Admission)> decide);

    // Pages. Those given a Database run on its connection's thread: they touch nothing else of
    // this object's that changes once it has started.
    [[nodiscard]] Reply signInPage(const HttpKit::Request& request);
    // A posted sign-in form: everything checked that needs no password hash, so the slow hash
    // can run on a worker thread while the service goes on answering.
    struct PendingSignIn {
        QString callback;
        QString state;
        QString formSecret;
        QString email;
        QString name;
        QString password;
        bool create = false;
        std::optional<QString> userId; // sign-in: the account of that e-mail address
        QString storedHash;            // sign-in: its hash, or a dummy one for an unknown address
        SignInLimiter::Attempt attempt;
    };
    struct HashOutcome {
        QString newHash;       // create
        bool matches = false;  // sign-in
    };
    void answerSignInSubmit(const HttpKit::Request& request, HttpServer::Respond respond);
    [[nodiscard]] std::variant<Reply, PendingSignIn> prepareSignIn(Database& db, const HttpKit::Request& request);
    [[nodiscard]] static HashOutcome hashFor(const PendingSignIn& pending, int iterations);
    [[nodiscard]] Reply finishSignIn(Database& db, const PendingSignIn& pending, const HashOutcome& outcome);
    [[nodiscard]] Reply signInForm(const QString& formSecret, int status, const QString& callback, const QString& state,
                                   const QString& email, const QString& name, const QString& error);
    [[nodiscard]] Reply billingPage(Database& db, const HttpKit::Request& request, const QString& notice = {},
                                    const QString& accessToken = {});
    // `changed`: set to the account whose tokens the action revoked.
    [[nodiscard]] Reply billingAction(Database& db, const HttpKit::Request& request, const QString& action,
                                      QString* changed = nullptr);

    // API
    // The account of the request's token, read without waiting for the database: `respond` runs
    // once the rows are in.
    void me(const HttpKit::Request& request, HttpServer::Respond respond);
    [[nodiscard]] Reply version();
    [[nodiscard]] Reply identityReply() const;
    [[nodiscard]] Reply package();
    [[nodiscard]] Reply upload(Database& db, const HttpKit::Request& request);
    // Charges and queues the job; `charged` is set to the account once it is.
    [[nodiscard]] Reply process(Database& db, const HttpKit::Request& request, QString* charged);
    [[nodiscard]] Reply jobStatus(Database& db, const HttpKit::Request& request, const QString& jobId);

    // The signed-in user of a bearer token, or nullopt.
    [[nodiscard]] static std::optional<QString> apiUser(Database& db, const HttpKit::Request& request);
    // The browser session's token and user, or nullopt.
    [[nodiscard]] static std::optional<std::pair<QString, QString>> browserSession(Database& db,
                                                                                  const HttpKit::Request& request);
    // Whether a form post comes from this service's own pages (Origin / Sec-Fetch-Site).
    [[nodiscard]] static bool isSameOrigin(const HttpKit::Request& request);
    // The form value that proves a post came from a page this service served for `secret`.
    [[nodiscard]] QString formToken(const QString& purpose, const QString& secret) const;
    [[nodiscard]] bool formTokenMatches(const QString& purpose, const QString& secret, const QString& given) const;
    [[nodiscard]] QByteArray cookie(const QByteArray& name, const QString& value, const QByteArray& sameSite,
                                    qint64 maxAgeSeconds) const;

    // SQLite serves one process: takes a lock, beside the database and in the data folder, that
    // goes with this process however it ends; false with `error` naming the holder.
    [[nodiscard]] bool holdSqliteFolders(const QString& sqliteFile, QString* error);

    ServiceConfig m_config;
    QList<int> m_locks; // the lock files held open
    std::unique_ptr<DatabasePool> m_pool;     // every statement runs on its connections
    std::unique_ptr<PostgresReader> m_reader; // PostgreSQL: /me read without waiting for it
    std::unique_ptr<VerifiedTokens> m_verified; // PostgreSQL: /me answered without a read
    std::unique_ptr<HttpServer> m_server;
    JobRunner* m_jobs = nullptr;
    SignInLimiter m_limiter;
    QByteArray m_formKey;      // signs the pages' form tokens: random, kept in the database
    // Who this service is: random, kept in the database, the same for every process on it and at
    // any address. Not a secret: it only lets a client know the service again after a move.
    QString m_identity;
    QString m_dummyPasswordHash; // checked for unknown e-mail addresses, so both take as long
    QString m_packagePath;
    QString m_publicUrl;
    std::optional<Reply> m_versionReply; // the version record's answer, once built
    std::optional<Reply> m_packageReply; // the package's answer, read once and shared by every download
    QList<Route> m_routes;
    quint16 m_port = 0;
};
