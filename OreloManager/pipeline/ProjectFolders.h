#pragma once

#include "platform/Failable.h"

#include <QString>

#include <optional>

// Which folder under the projects folder belongs to which timeline or source name. A name's
// folder is its safe folder name; when two names share that folder name (cut to length, or
// "Day 1/Cam A" beside "Day 1_Cam A"), the later one gets the same name followed by " (2)",
// " (3)" and so on. Each folder records the name it was made for, so every later run, load and
// save of that name finds the same folder again.
namespace ProjectFolders {

// The hidden file in a project folder that holds the exact name the folder belongs to.
inline constexpr char ownerFileName[] = ".source_name";

// The name a folder belongs to: the owner file's, else that of a readable "project.json";
// nullopt for a folder that tells neither (an older export folder, a damaged project file).
[[nodiscard]] std::optional<QString> ownerOf(const QString& folder);

// The folder of `name` under `root`: the one that belongs to it, else the first free or unowned
// one of its candidates. Touches nothing on disk.
[[nodiscard]] QString folderFor(const QString& root, const QString& name);
// The same, for a folder named after `name` that belongs to `owner` (a text that tells two mines of
// one name apart).
[[nodiscard]] QString folderFor(const QString& root, const QString& name, const QString& owner);

// Creates `folder` (with its parents) and records `name` (or an owner text) as its owner, unless it
// has one. Fails with the reason when the folder cannot be made or marked.
Failable<> claim(const QString& folder, const QString& name);

// Renames a file that cannot be read as what it should be to a name beside it that says so
// ("project.damaged.json", then "project.damaged-2.json" …), so nothing overwrites it. The new
// file name, or nullopt when it could not be moved.
[[nodiscard]] std::optional<QString> keepDamagedAside(const QString& path);

} // namespace ProjectFolders
