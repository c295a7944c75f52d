#pragma once

#include <QString>

#include <functional>

// Working folders this program makes in a temporary folder carry the id of the process that made
// them, so a later start can tell the ones left behind by a process that is gone (killed, or
// stopped before it could tidy up) from those of a process still at work.
namespace TempFolders {

// "<base>/<prefix>-<this process id>-XXXXXX", a template for QTemporaryDir.
[[nodiscard]] QString ownTemplate(const QString& base, const QString& prefix);

// Removes, with `remove`, the folders under `base` named after `prefix` (as ownTemplate names
// them) that belong to this user and to a process that no longer runs. Returns how many went.
int removeLeftovers(const QString& base, const QString& prefix, const std::function<bool(const QString&)>& remove);

} // namespace TempFolders
