/*
 * Hands compiled-in constants to the views and opens the billing page through one process-wide,
 * replaceable function.
 */
#include "AppInfo.h"

#include "service/Constants.h"

#include <QUrl>

namespace {

UrlOpener::Function& opener()
{
    // Built on first use and empty until setUrlOpener() fills it.
    static UrlOpener::Function f;
    return f;
}

} // namespace

QString AppInfo::version()
{
    return Constants::App::version;
}
QString AppInfo::pluginVersion()
{
    return Constants::App::pluginVersion;
}
QString AppInfo::minResolveVersion()
{
    return Constants::App::minResolveVersion;
}
QString AppInfo::billingURL()
{
    return Constants::API::billingURL();
}

void AppInfo::openBillingPage()
{
    const QUrl url(Constants::API::billingURL());
    // Looked up again on every call, so a replaced opener applies from the next click.
    const UrlOpener::Function open = opener() ? opener() : UrlOpener::system();
    [[maybe_unused]] const bool opened = open(url);
}

void AppInfo::setUrlOpener(UrlOpener::Function f)
{
    opener() = std::move(f);
}
