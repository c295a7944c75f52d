#pragma once

#include "StageContext.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace ModelRequest {

// One exchange with the Messages endpoint (story analysis and audit): the answer text cut down to
// its JSON object, or nullopt after a logged failure. `reportKey` logs the key status first, as
// the story analysis does. A key holding a control character is never sent.
[[nodiscard]] QCoro::Task<std::optional<QString>> ask(StageContext context, QString prompt, bool reportKey);

} // namespace ModelRequest
