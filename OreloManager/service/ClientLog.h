#pragma once

#include <QLoggingCategory>

// Log lines of the application's side of the maker's service (account, jobs, plugin, updates),
// apart from the service's own "orelo.service". No token or key ever goes into one.
Q_DECLARE_LOGGING_CATEGORY(lcClient)
