#pragma once

#include <QUrl>

#include <functional>

// Opens an address in the user's default browser (or the handler the desktop registers for it).
// Objects that open pages take one of these, so tests can see what would have been opened
// without a browser appearing.
namespace UrlOpener {

using Function = std::function<bool(const QUrl&)>;

// QDesktopServices::openUrl; needs a QGuiApplication.
[[nodiscard]] Function system();

} // namespace UrlOpener
