#pragma once

#include "platform/AdminRunner.h"

#include <QNetworkRequest>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

// The steps of putting a plugin update in place, each on its own and none touching the update
// manager's published state: fetch the package, check and unpack it, swap the plugin folder.
// A step that fails gives the text the manager shows.
namespace UpdatePackage {

// The folder a package must hold, and the name the plugin folder has inside Resolve.
inline const QString pluginFolderName = QStringLiteral("com.tessary.orelo");

// Streams the answer to `request` into `path` as it arrives, so a package never sits in memory
// whole; an answer that announces or sends more than `limit` bytes is stopped there. nullopt
// when the package arrived whole with a 2xx status.
[[nodiscard]] QCoro::Task<std::optional<QString>> download(QNetworkRequest request, QString path, qint64 limit);

// The most entries a package may hold: a plugin has a few dozen files.
inline constexpr qsizetype maximumEntries = 10000;

struct Unpacked {
    QString pluginFolder; // the plugin folder inside `extracted`, when nothing failed
    QString failure;
};
// Unpacks the package into `extracted`, entry by entry, on a thread of its own (a package of many
// entries takes a while): no entry may leave that folder, no link may point outside the plugin
// folder, the bytes written may not pass `maximumBytes` (counted as they are written, whatever
// the headers claim), nor the entries `maximumEntries`, no name may be longer than a file system
// takes, and the plugin folder must be inside. A package that fails leaves nothing
// in `extracted`, not even `extracted` itself.
[[nodiscard]] QCoro::Task<Unpacked> unpack(QString package, QString extracted, qint64 maximumBytes);

// Removes `path` with everything below it, also folders that shut their owner out and trees
// deeper than a path can name; links are removed, never followed. True when nothing is left.
bool removeFolder(const QString& path);

// Swaps `newPlugin` in as `pluginPath` through `runner`; a swap that stopped after the installed
// folder was moved aside puts it back. nullopt when the new folder is in place.
[[nodiscard]] QCoro::Task<std::optional<QString>> install(std::shared_ptr<AdminRunner> runner, QString newPlugin,
                                                          QString pluginPath);

} // namespace UpdatePackage
