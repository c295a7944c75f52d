/*
 * Runs an account refresh as a coroutine and raises a busy flag around it.
 */
#include "DashboardViewModel.h"

#include "service/AuthManager.h"

#include <QPointer>

DashboardViewModel::DashboardViewModel(QObject* parent)
    : QObject(parent)
{
}

QObject* DashboardViewModel::authManager() const
{
    return m_authManager ? m_authManager.data() : &AuthManager::shared();
}

void DashboardViewModel::setAuthManager(QObject* manager)
{
    // An object of another type casts to null, which selects the shared account again.
    auto* account = qobject_cast<AuthManager*>(manager);
    if (account == m_authManager)
        return;
    m_authManager = account;
    emit authManagerChanged();
}

void DashboardViewModel::refresh()
{
    // A QCoro task starts at once, and dropping it does not cancel it.
    [[maybe_unused]] auto running = runRefresh();
}

QCoro::Task<void> DashboardViewModel::runRefresh()
{
    QPointer<AuthManager> account = m_authManager ? m_authManager : QPointer<AuthManager>(&AuthManager::shared());
    setRefreshing(true);
    // The page may be destroyed during the wait, so only this guarded pointer is used afterwards.
    QPointer<DashboardViewModel> self(this);
    if (account)
        co_await account->refreshUser();
    if (self)
        self->setRefreshing(false);
}

void DashboardViewModel::setRefreshing(bool value)
{
    if (m_isRefreshing == value)
        return;
    m_isRefreshing = value;
    emit isRefreshingChanged();
}
