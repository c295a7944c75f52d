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

// The stored form of the token: ~/.orelo/token.json.
struct TokenFile {
    QString token;
    std::optional<QString> email;
    std::optional<QString> name;

    [[nodiscard]] static TokenFile fromJson(const JsonReader& json);
    [[nodiscard]] QByteArray toJson() const;
    friend bool operator==(const TokenFile&, const TokenFile&) = default;
};

// Keeps the user signed in to the maker's service: the token, its file, and the account's name,
// e-mail address, credits and plan for the views. The application uses the one shared instance.
//
// A stored token alone never signs in: only a successful "/me" does. A token that comes back from
// the browser is taken only while a browser sign-in started here is pending (at most ten minutes).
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
    [[nodiscard]] std::optional<QString> getToken() const { return m_token; }
    // Whether a browser sign-in is waiting for its callback.
    [[nodiscard]] bool isBrowserSignInPending() const;

    // Opens the service's sign-in page in the browser and starts waiting for its callback.
    Q_INVOKABLE void signIn();
    // Validates the token with "/me", stores it and signs in; failures land in errorMessage.
    [[nodiscard]] QCoro::Task<void> signInWithToken(QString token);
    // A token from the "orelo-manager://callback" address. Taken (and true returned) only while a
    // browser sign-in is pending; otherwise ignored.
    bool signInWithCallbackToken(const QString& token);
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

private:
    [[nodiscard]] QString tokenFilePath() const;
    [[nodiscard]] std::chrono::steady_clock::time_point now() const;
    void loadStoredToken();
    void saveToken(const QString& token, const UserInfo& userInfo); // throws PlatformError
    void clearStoredToken();
    void performSignOut();
    void adoptUser(const UserInfo& user);
    void changeToken(std::optional<QString> token);
    [[nodiscard]] QVariant errorMessageValue() const;

    void setSignedIn(bool value);
    void setUserName(const QString& value);
    void setUserEmail(const QString& value);
    void setCredits(std::int64_t value);
    void setPlan(const QString& value);
    void setLoading(bool value);
    void setErrorMessage(std::optional<QString> value);

    Options m_options;
    bool m_isSignedIn = false;
    QString m_userName;
    QString m_userEmail;
    std::int64_t m_credits = 0;
    QString m_plan = QStringLiteral("Free");
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_token;
    // Moves on whenever the token changes: a refresh answer for an older token is dropped.
    std::uint64_t m_tokenGeneration = 0;
    // Moves on when a sign-in starts and when the user signs out: only the newest sign-in, and
    // none that was overtaken by a sign-out, may store its token.
    std::uint64_t m_signInSerial = 0;
    int m_signInsRunning = 0;
    std::optional<std::chrono::steady_clock::time_point> m_signInPendingSince;
};
