#pragma once

// What the service's three parts (routing, browser pages, API) share.
#include "HttpKit.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcService)

namespace ServiceInternals {

// Largest body a request other than an upload or a form post may carry.
constexpr qsizetype smallBodyLimit = 64 * 1024;

[[nodiscard]] qint64 nowSeconds();
[[nodiscard]] QByteArray randomBytes(int count);
[[nodiscard]] QString newId();
// The answer to an API request without a valid token.
[[nodiscard]] HttpKit::Reply unauthorized();

} // namespace ServiceInternals
