#pragma once

#include <QString>

// The plugin package the version record points at: a zip whose top level holds the folder
// "com.tessary.orelo", made once at start from the plugin files (or the minimal plugin when
// there are none), with version.json saying the version handed out.
namespace PluginPackage {

// Builds the package in `outputFolder`; returns its path, or an empty text with `error` set.
[[nodiscard]] QString build(const QString& pluginFiles, const QString& version, const QString& outputFolder,
                            QString* error);

// "orelo-plugin-<version>.zip" with every character outside [A-Za-z0-9._-] replaced by "_".
[[nodiscard]] QString fileName(const QString& version);

} // namespace PluginPackage
