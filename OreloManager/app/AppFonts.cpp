#include "AppFonts.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QResource>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QLoggingCategory>

#include <mutex>

#ifdef ORELO_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

Q_LOGGING_CATEGORY(lcFonts, "orelo.fonts")

namespace {

struct Families {
    QString sans = QStringLiteral("Inter");
    QString serif = QStringLiteral("DejaVu Serif");
    QString mono = QStringLiteral("JetBrains Mono");
    QString rounded = QStringLiteral("Quicksand");
    QString icons = QStringLiteral("Material Icons");
    QString emoji = QStringLiteral("Noto Color Emoji");
};

Families& families()
{
    static Families f;
    return f;
}

bool& loaded()
{
    static bool done = false;
    return done;
}

std::once_flag& registration()
{
    static std::once_flag once;
    return once;
}

// The system's own font configuration, less its web-font files (WOFF, WOFF2): a system copy of a
// face we bundle (the icons come as WOFF2 too) would otherwise be chosen over the bundled file and
// decompressed at every start. Must run before anything asks fontconfig for its fonts.
void configureSystemFonts()
{
#ifdef ORELO_HAVE_FONTCONFIG
    static const char rules[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <selectfont><rejectfont><glob>*.woff</glob><glob>*.woff2</glob></rejectfont></selectfont>
</fontconfig>
)";
    FcConfig* config = FcConfigCreate();
    if (!config)
        return;
    // A missing or broken system configuration is left to fontconfig's own fallback.
    if (FcConfigParseAndLoad(config, nullptr, FcTrue) &&
        FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(rules), FcTrue) &&
        FcConfigBuildFonts(config) && !FcConfigSetCurrent(config))
        qCWarning(lcFonts) << "Could not apply the font configuration";
    FcConfigDestroy(config); // the current configuration holds its own reference
#endif
}

void registerBundled()
{
    configureSystemFonts();

    // The fonts travel in their own resource file: beside the application when installed, in the
    // build folder for programs that run from there.
    const QStringList places{
        QCoreApplication::applicationDirPath() + QStringLiteral("/../share/OreloManager/fonts.rcc"),
        QStringLiteral(ORELO_FONTS_RCC),
    };
    bool registered = false;
    for (const QString& place : places) {
        if (QFileInfo::exists(place) && QResource::registerResource(place)) {
            registered = true;
            break;
        }
    }
    if (!registered)
        qCWarning(lcFonts) << "The bundled fonts were not found in" << places;

    QHash<QString, QString> byFile; // file name -> family
    QDirIterator it(QStringLiteral(":/OreloManager/fonts"), QDir::Files);
    while (it.hasNext()) {
        const QString path = it.next();
        // The resource file is mapped and stays registered for the whole run: hand the font
        // database the mapped bytes instead of a copy (the emoji face alone is ~10 MB).
        const QResource resource(path);
        const int id = resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression
            ? QFontDatabase::addApplicationFontFromData(
                  QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), resource.size()))
            : QFontDatabase::addApplicationFont(path);
        const QStringList names = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        if (names.isEmpty()) {
            qCWarning(lcFonts) << "Could not load the bundled font" << path;
            continue;
        }
        byFile.insert(it.fileName(), names.first());
    }
    // A face may name its own family ("Quicksand Medium"): the shortest name among a prefix's
    // files is the family itself, whatever order the files are listed in.
    const auto pick = [&](const QString& prefix, QString& family) {
        QString found;
        for (auto i = byFile.cbegin(); i != byFile.cend(); ++i) {
            if (i.key().startsWith(prefix) && (found.isEmpty() || i.value().size() < found.size()))
                found = i.value();
        }
        if (!found.isEmpty()) {
            family = found;
            return;
        }
        qCWarning(lcFonts) << "No bundled font for" << prefix << "- using the system's" << family;
    };
    Families& f = families();
    pick(QStringLiteral("Inter-"), f.sans);
    pick(QStringLiteral("DejaVuSerif"), f.serif);
    pick(QStringLiteral("JetBrainsMono-"), f.mono);
    pick(QStringLiteral("Quicksand-"), f.rounded);
    pick(QStringLiteral("MaterialIcons-"), f.icons);
    pick(QStringLiteral("NotoColorEmoji"), f.emoji);
}

} // namespace

namespace AppFonts {

void registerFonts()
{
    if (!qGuiApp)
        return;
    std::call_once(registration(), registerBundled);
}

void load()
{
    if (loaded() || !qGuiApp)
        return;
    registerFonts();
    loaded() = true;
    const Families& f = families();
    QFont base(f.sans);
    base.setFamilies({f.sans, f.emoji});
    base.setPixelSize(13);
    QGuiApplication::setFont(base);
}

QString sans()
{
    return families().sans;
}
QString serif()
{
    return families().serif;
}
QString mono()
{
    return families().mono;
}
QString rounded()
{
    return families().rounded;
}
QString icons()
{
    return families().icons;
}
QString emoji()
{
    return families().emoji;
}

} // namespace AppFonts
