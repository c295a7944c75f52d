/*
 * Supplies the opener that hands addresses to Qt's desktop services.
 */
#include "UrlOpener.h"

#include <QDesktopServices>

namespace UrlOpener {

Function system()
{
    return [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

} // namespace UrlOpener
