#pragma once

#include <QLoggingCategory>

// Log lines of the service layer. No token or key ever goes into one.
Q_DECLARE_LOGGING_CATEGORY(lcService)
