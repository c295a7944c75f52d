#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

class AuthManager;

// The account page's own state: whether a refresh it started is still running. Made with the
// page and destroyed with it; a refresh still running then ends quietly.
class DashboardViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY isRefreshingChanged)
    // The account to refresh; the application's shared one when none is set.
    Q_PROPERTY(QObject* authManager READ authManager WRITE setAuthManager NOTIFY authManagerChanged)

public:
    explicit DashboardViewModel(QObject* parent = nullptr);

    [[nodiscard]] bool isRefreshing() const { return m_isRefreshing; }
    [[nodiscard]] QObject* authManager() const;
    void setAuthManager(QObject* manager);

    // Asks the service for the account again; isRefreshing is true until the answer is in.
    Q_INVOKABLE void refresh();

signals:
    void isRefreshingChanged();
    void authManagerChanged();

private:
    [[nodiscard]] QCoro::Task<void> runRefresh();
    void setRefreshing(bool value);

    bool m_isRefreshing = false;
    QPointer<AuthManager> m_authManager;
};
