#pragma once

#include "APIClient.h"

#include "platform/UrlOpener.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

class QJSEngine;
class QQmlEngine;

// The stored form of the token: ~/.orelo/token.json. A token is good only at the service that
// issued it ("scheme://host:port"); a file written before that was kept has no service, and its
// token is sent nowhere.
struct TokenFile {
    QString token;
    std::optional<QString> email;
    std::optional<QString> name;
    std::optional<QString> service;
    // Who that service said it is: a local service found again at another address is the same one.
    std::optional<QString> serviceId;

    [[nodiscard]] static TokenFile fromJson(const JsonReader& json);
    [[nodiscard]] QJsonObject toJsonObject() const;
    [[nodiscard]] QByteArray toJson() const;
    friend bool operator==(const TokenFile&, const TokenFile&) = default;

    // The whole file: the newest sign-in's record at the top, the sign-ins at other services
    // under "otherServices". Empty when the file holds no usable record.
    [[nodiscard]] static QList<TokenFile> listFromJson(const QByteArray& bytes);
    [[nodiscard]] static QByteArray listToJson(const QList<TokenFile>& records);
};

// Keeps the user signed in to the maker's service: the token, its file, and the account's name,
// e-mail address, credits and plan for the views. The application uses the one shared instance.
//
// A stored token alone never signs in: only a successful "/me" does. A token that comes back from
// the browser is taken only while a browser sign-in started here is pending (at most ten minutes),
// and only with that sign-in's one-time value. A token is sent only to the service that issued it.
// An account answer that arrives after the token changed (sign-out, another sign-in) is dropped.
class AuthManager : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY isSignedInChanged)
    Q_PROPERTY(QString userName READ userName NOTIFY userNameChanged)
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY userEmailChanged)
    Q_PROPERTY(qint64 credits READ credits NOTIFY creditsChanged)
    Q_PROPERTY(QString plan READ plan NOTIFY planChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    // Absent (undefined in QML) until a token sign-in fails.
    Q_PROPERTY(QVariant errorMessage READ errorMessageValue NOTIFY errorMessageChanged)
    Q_PROPERTY(bool hasErrorMessage READ hasErrorMessage NOTIFY errorMessageChanged)
    // Why the user is asked to sign in although a sign-in was stored or held ("" when there is
    // nothing to say): it ended, or it belongs to another service.
    Q_PROPERTY(QString signInReason READ signInReason NOTIFY signInReasonChanged)
    // True from the start while the stored sign-in is being checked with "/me".
    Q_PROPERTY(bool isCheckingStoredSignIn READ isCheckingStoredSignIn NOTIFY isCheckingStoredSignInChanged)
    // What the user should know about the service the sign-in holds for ("" when nothing): the
    // local service answered at another address than the one signed in to.
    Q_PROPERTY(QString serviceNote READ serviceNote NOTIFY serviceNoteChanged)

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Options {
        QString tokenFile;        // empty: Constants::Paths::tokenFile(), asked at each use
        UrlOpener::Function openUrl; // empty: the desktop's opener
        Clock clock;              // empty: steady_clock::now
    };

    static constexpr std::chrono::minutes signInWindow{10};

    // The application's instance, created on first use; it reads the token file at once.
    [[nodiscard]] static AuthManager& shared();
    // QML's singleton: the shared instance (it stays owned by C++).
    static AuthManager* create(QQmlEngine*, QJSEngine*);

    // Tests make their own managers; the application uses shared().
    explicit AuthManager(Options options, QObject* parent = nullptr);
    ~AuthManager() override;

    [[nodiscard]] bool isSignedIn() const { return m_isSignedIn; }
    [[nodiscard]] const QString& userName() const { return m_userName; }
    [[nodiscard]] const QString& userEmail() const { return m_userEmail; }
    [[nodiscard]] std::int64_t credits() const { return m_credits; }
    [[nodiscard]] const QString& plan() const { return m_plan; }
    [[nodiscard]] bool isLoading() const { return m_isLoading; }
    [[nodiscard]] const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    [[nodiscard]] bool hasErrorMessage() const { return m_errorMessage.has_value(); }
    [[nodiscard]] const QString& signInReason() const { return m_signInReason; }
    [[nodiscard]] bool isCheckingStoredSignIn() const { return m_isCheckingStoredSignIn; }
    [[nodiscard]] const QString& serviceNote() const { return m_serviceNote; }
    // The token for the service the application talks to; a token of another service is never given.
    [[nodiscard]] std::optional<QString> getToken() const;
    // Whether a browser sign-in is waiting for its callback.
    [[nodiscard]] bool isBrowserSignInPending() const;

    // Opens the service's sign-in page in the browser, with a fresh one-time value, and starts
    // waiting for its callback.
    Q_INVOKABLE void signIn();
    // Ends the browser sign-in that is waiting: a callback that arrives after it is ignored.
    Q_INVOKABLE void cancelSignIn();
    // Validates the token with "/me", stores it and signs in; failures land in errorMessage.
    [[nodiscard]] QCoro::Task<void> signInWithToken(QString token);
    // A token from the "orelo-manager://callback" address with the one-time value it came back
    // with. Taken (and true returned) only while a browser sign-in is pending and only with that
    // sign-in's value; anything else is refused and a pending sign-in keeps waiting.
    bool signInWithCallbackToken(const QString& token, const std::optional<QString>& state);
    Q_INVOKABLE void signOut();
    // Asks "/me" again with the current token; only a 401 has an effect (sign-out).
    [[nodiscard]] QCoro::Task<void> refreshUser();

    // The same operations started from QML: they return at once, their task settles when they
    // end, and a failure escaping them lands in errorMessage.
    Q_INVOKABLE QCoro::QmlTask startSignInWithToken(const QString& token);
    Q_INVOKABLE QCoro::QmlTask startRefreshUser();

signals:
    void isSignedInChanged();
    void userNameChanged();
    void userEmailChanged();
    void creditsChanged();
    void planChanged();
    void isLoadingChanged();
    void errorMessageChanged();
    void signInReasonChanged();
    void isCheckingStoredSignInChanged();
    void serviceNoteChanged();

private:
    [[nodiscard]] QString tokenFilePath() const;
    [[nodiscard]] std::chrono::steady_clock::time_point now() const;
    void loadStoredToken();
    [[nodiscard]] QList<TokenFile> readTokenFile() const;
    void writeTokenFile(const QList<TokenFile>& records); // throws PlatformError
    void saveToken(const QString& token, const UserInfo& userInfo); // throws PlatformError
    // Forgets the stored sign-in at `service` only; those at other services stay.
    void clearStoredToken(const QString& service);
    void performSignOut();
    // The stored sign-in at `stored.service` holds here when the service here says it is the
    // one that issued it (a local service that had to take another port).
    QCoro::Task<void> followMovedService(TokenFile stored, QString otherServiceReason);
    void adoptUser(const UserInfo& user);
    void changeToken(std::optional<QString> token, QString service = {});
    [[nodiscard]] QVariant errorMessageValue() const;

    void setSignedIn(bool value);
    void setUserName(const QString& value);
    void setUserEmail(const QString& value);
    void setCredits(std::int64_t value);
    void setPlan(const QString& value);
    void setLoading(bool value);
    void setErrorMessage(std::optional<QString> value);
    void setSignInReason(const QString& value);
    void setCheckingStoredSignIn(bool value);
    void setServiceNote(const QString& value);

    Options m_options;
    bool m_isSignedIn = false;
    QString m_userName;
    QString m_userEmail;
    std::int64_t m_credits = 0;
    QString m_plan = QStringLiteral("Free");
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_token;
    QString m_tokenService; // the service m_token belongs to
    QString m_signInReason;
    bool m_isCheckingStoredSignIn = false;
    QString m_serviceNote;
    // The one-time value of the browser sign-in that is waiting.
    QString m_signInState;
    // Moves on whenever the token changes: a refresh answer for an older token is dropped.
    std::uint64_t m_tokenGeneration = 0;
    // Moves on when a sign-in starts and when the user signs out: only the newest sign-in, and
    // none that was overtaken by a sign-out, may store its token.
    std::uint64_t m_signInSerial = 0;
    int m_signInsRunning = 0;
    std::optional<std::chrono::steady_clock::time_point> m_signInPendingSince;
};
