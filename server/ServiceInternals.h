#pragma once

// What the service's three parts (routing, browser pages, API) share.
#include "HttpKit.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

#include <exception>

Q_DECLARE_LOGGING_CATEGORY(lcService)

namespace ServiceInternals {

// Largest body a request other than an upload or a form post may carry.
constexpr qsizetype smallBodyLimit = 64 * 1024;

[[nodiscard]] qint64 nowSeconds();
[[nodiscard]] QByteArray randomBytes(int count);
[[nodiscard]] QString newId();
// The answer to an API request without a valid token.
[[nodiscard]] HttpKit::Reply unauthorized();
// The answer to a request while the database cannot be reached: 503, to be tried again shortly.
[[nodiscard]] HttpKit::Reply unavailable();
// The answer to a request that ran into `failure` (logged, with `what`): unavailable() while the
// database cannot be reached (the database logs that once), else 500.
[[nodiscard]] HttpKit::Reply failureReply(const std::exception& failure, const char* what);

} // namespace ServiceInternals
