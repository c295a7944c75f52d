#pragma once

#include <QString>

// Where the application keeps its files, on every platform.
namespace Paths {

[[nodiscard]] QString home();            // the process's home folder ($HOME)
[[nodiscard]] QString passwordDatabaseHome(); // the user's home from the password database
// Makes passwordDatabaseHome() answer `home` instead (empty: the database again). Test processes
// point it at their private home so no test reads the real user's key or shell files.
void overridePasswordDatabaseHome(const QString& home);
[[nodiscard]] QString cacheDir();        // <generic cache>/OreloManager
[[nodiscard]] QString appSupportDir();   // <generic data>/OreloManager
[[nodiscard]] QString exportsDir();      // appSupportDir()/exports
// The user's desktop folder as the system names it (XDG user dirs on Linux); empty when there is
// none: not made, or pointed at the home folder, which turns it off.
[[nodiscard]] QString desktopDir();
[[nodiscard]] QString tempDir();

} // namespace Paths

// External programs: the well-known absolute path when it exists, else the name looked up on PATH.
namespace Tools {

[[nodiscard]] QString python3();   // /opt/homebrew/bin/python3, else python3 on PATH
[[nodiscard]] QString ffmpeg();    // /opt/homebrew/bin/ffmpeg, else ffmpeg on PATH
[[nodiscard]] QString ffprobe();   // /opt/homebrew/bin/ffprobe, else ffprobe on PATH
[[nodiscard]] QString unzip();     // /usr/bin/unzip, else unzip on PATH

// `preferred` when that file exists and is executable, else `name` found on PATH, else `preferred`
// (so the caller's start fails with a clear "not found").
[[nodiscard]] QString find(const QString& preferred, const QString& name);

// Resolve's scripting folder: $RESOLVE_SCRIPT_API, else the platform default.
[[nodiscard]] QString resolveScriptingDir();
// Its "Modules" sub-folder, which generated scripts get as PYTHONPATH.
[[nodiscard]] QString resolveModulesDir();
// Resolve's scripting library (RESOLVE_SCRIPT_LIB for child processes).
[[nodiscard]] QString resolveScriptLib();

} // namespace Tools

// Service base addresses. ORELO_SERVICE_URL, OPENAI_BASE_URL and ANTHROPIC_BASE_URL, when set,
// replace the scheme and host (and port) of the compiled-in address; the path stays.
namespace BaseUrls {

[[nodiscard]] QString withOverride(const QString& url, const char* environmentVariable);
[[nodiscard]] QString openAI(const QString& pathAndQuery);    // https://api.openai.com + path
[[nodiscard]] QString anthropic(const QString& pathAndQuery); // https://api.anthropic.com + path

} // namespace BaseUrls

// A folder name made from a timeline or source name: '/', '\', NUL and control characters become
// '_'; "" becomes "Untitled"; "." and ".." become "_" and "__"; a name longer than
// maxFolderNameBytes in UTF-8 is cut to whole characters within it. Every other name is kept as is.
inline constexpr qsizetype maxFolderNameBytes = 200;
[[nodiscard]] QString safeFolderName(const QString& name);
