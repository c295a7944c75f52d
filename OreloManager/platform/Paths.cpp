/*
 * Works out where the application's folders lie, which external programs to start, which service
 * addresses to call and what a folder made from a name may be called. The path functions only
 * build strings and create nothing on disk. The Resolve and service variables are read again at
 * each call, and one set to an empty string counts as unset. Program lookups share find(), and
 * both service addresses go through withOverride().
 */
#include "Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <pwd.h>
#include <unistd.h>

namespace Paths {

QString home()
{
    return QDir::homePath();
}

namespace {
QString& passwordDatabaseHomeOverride()
{
    static QString value;
    return value;
}
} // namespace

void overridePasswordDatabaseHome(const QString& home)
{
    passwordDatabaseHomeOverride() = home;
}

QString passwordDatabaseHome()
{
    if (!passwordDatabaseHomeOverride().isEmpty())
        return passwordDatabaseHomeOverride();
    // getpwuid() gives null for a user without an entry, and a later call may overwrite its
    // result, so the folder is copied into a QString at once.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return QString::fromLocal8Bit(pw->pw_dir);
    return home();
}

QString cacheDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/OreloManager");
}

QString appSupportDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/OreloManager");
}

QString exportsDir()
{
    return appSupportDir() + QStringLiteral("/exports");
}

QString desktopDir()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (desktop.isEmpty() || !QFileInfo(desktop).isDir())
        return {};
    // Canonical paths see through links. The desktop is known to exist here, so two empty results
    // cannot compare equal.
    if (QDir(desktop).canonicalPath() == QDir(QDir::homePath()).canonicalPath())
        return {};
    return desktop;
}

QString tempDir()
{
    return QDir::tempPath();
}

} // namespace Paths

namespace Tools {

QString find(const QString& preferred, const QString& name)
{
    const QFileInfo info(preferred);
    if (info.exists() && info.isExecutable())
        return preferred;
    const QString onPath = QStandardPaths::findExecutable(name);
    return onPath.isEmpty() ? preferred : onPath;
}

QString python3()
{
    return find(QStringLiteral("/opt/homebrew/bin/python3"), QStringLiteral("python3"));
}

QString ffmpeg()
{
    return find(QStringLiteral("/opt/homebrew/bin/ffmpeg"), QStringLiteral("ffmpeg"));
}

QString ffprobe()
{
    return find(QStringLiteral("/opt/homebrew/bin/ffprobe"), QStringLiteral("ffprobe"));
}

QString unzip()
{
    return find(QStringLiteral("/usr/bin/unzip"), QStringLiteral("unzip"));
}

QString resolveScriptingDir()
{
    const QString fromEnv = qEnvironmentVariable("RESOLVE_SCRIPT_API");
    if (!fromEnv.isEmpty())
        return fromEnv;
#ifdef Q_OS_MACOS
    return QStringLiteral("/Library/Application Support/Blackmagic Design/DaVinci Resolve/Developer/Scripting");
#else
    return QStringLiteral("/opt/resolve/Developer/Scripting");
#endif
}

QString resolveModulesDir()
{
    // Follows RESOLVE_SCRIPT_API through resolveScriptingDir(), whereas resolveScriptLib() depends
    // on its own variable alone.
    return resolveScriptingDir() + QStringLiteral("/Modules");
}

QString resolveScriptLib()
{
    const QString fromEnv = qEnvironmentVariable("RESOLVE_SCRIPT_LIB");
    if (!fromEnv.isEmpty())
        return fromEnv;
#ifdef Q_OS_MACOS
    return QStringLiteral(
        "/Applications/DaVinci Resolve/DaVinci Resolve.app/Contents/Libraries/Fusion/fusionscript.so");
#else
    return QStringLiteral("/opt/resolve/libs/Fusion/fusionscript.so");
#endif
}

} // namespace Tools

namespace BaseUrls {

QString withOverride(const QString& url, const char* environmentVariable)
{
    const QString base = qEnvironmentVariable(environmentVariable);
    if (base.isEmpty())
        return url;
    const QUrl over(base);
    // An override without both scheme and host is ignored: "localhost:8080" parses as scheme
    // "localhost" with no host, so url comes back unchanged.
    if (!over.isValid() || over.scheme().isEmpty() || over.host().isEmpty())
        return url;
    QUrl out(url);
    out.setScheme(over.scheme());
    out.setHost(over.host());
    out.setPort(over.port());
    return out.toString(QUrl::FullyEncoded);
}

QString openAI(const QString& pathAndQuery)
{
    return withOverride(QStringLiteral("https://api.openai.com") + pathAndQuery, "OPENAI_BASE_URL");
}

QString anthropic(const QString& pathAndQuery)
{
    return withOverride(QStringLiteral("https://api.anthropic.com") + pathAndQuery, "ANTHROPIC_BASE_URL");
}

} // namespace BaseUrls

QString safeFolderName(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("Untitled");
    if (name == QLatin1String("."))
        return QStringLiteral("_");
    if (name == QLatin1String(".."))
        return QStringLiteral("__");
    // Different names can end up alike: "a/b" and "a_b" both give "a_b".
    QString out = name;
    for (QChar& c : out) {
        const ushort u = c.unicode();
        // Control characters: C0, DEL and the C1 range.
        if (u == '/' || u == '\\' || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
    // File systems limit a name to 255 bytes (some to fewer); cut whole characters so the name
    // stays valid UTF-8, leaving room for a " (2)" that tells two cut names apart.
    qsizetype bytes = 0;
    // Counts UTF-16 units while bytes counts UTF-8, and both move only when a character fits
    // whole. With the limit of 200, 66 three-byte characters take 198 bytes; the 67th would reach
    // 201, so the cut falls at 66.
    qsizetype end = 0;
    while (end < out.size()) {
        // A surrogate pair is one character of four UTF-8 bytes, so its two units are kept or cut
        // together.
        const bool pair = out.at(end).isHighSurrogate() && end + 1 < out.size() && out.at(end + 1).isLowSurrogate();
        const char32_t code = pair ? QChar::surrogateToUcs4(out.at(end), out.at(end + 1)) : out.at(end).unicode();
        const qsizetype width = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        if (bytes + width > maxFolderNameBytes)
            break;
        bytes += width;
        end += pair ? 2 : 1;
    }
    out.truncate(end);
    return out;
}
