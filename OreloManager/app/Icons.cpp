/*
 * Translates the views' symbol names into one-character strings to be drawn in the icon font.
 * table() is the single source: contains() scans it, while glyph() searches a hash built from it
 * on first use. The font comes from AppFonts, which the constructor and family() both load;
 * glyph() loads nothing, so its result shows the right picture only in text set in family().
 */
#include "Icons.h"

#include "AppFonts.h"

#include <QHash>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcIcons, "orelo.icons")

Icons::Icons(QObject* parent)
    : QObject(parent)
{
    // Creating the singleton registers the fonts before a view can draw with them. Without a
    // QGuiApplication load() returns without marking itself done, so a later call can still
    // succeed.
    AppFonts::load();
}

Icons* Icons::create(QQmlEngine*, QJSEngine*)
{
    // Has no parent because the QML engine takes ownership of what a singleton factory returns.
    return new Icons;
}

const QList<Icons::Entry>& Icons::table()
{
    // Built once, so the returned reference stays valid. Each code point must fit in one char16_t,
    // as glyph() makes a single QChar from it, and symbols must be Latin-1, as both lookups read
    // them that way. Neither lookup depends on the order of the rows.
    static const QList<Entry> entries{
        {"arrow.clockwise", "refresh", 0xe5d5},
        {"arrow.down.circle.fill", "arrow_circle_down", 0xf181},
        {"arrow.down.doc", "file_download", 0xe2c4},
        {"arrow.left", "arrow_back", 0xe5c4},
        {"arrow.right", "arrow_forward", 0xe5c8},
        {"arrow.triangle.2.circlepath", "sync", 0xe627},
        {"arrow.triangle.swap", "swap_horiz", 0xe8d4},
        {"bolt", "bolt", 0xea0b},
        {"briefcase", "work", 0xe8f9},
        {"checkmark", "check", 0xe5ca},
        {"checkmark.circle.fill", "check_circle", 0xe86c},
        {"chevron.down", "expand_more", 0xe5cf},
        {"chevron.right", "chevron_right", 0xe5cc},
        {"chevron.up", "expand_less", 0xe5ce},
        {"circle", "radio_button_unchecked", 0xe836},
        {"circle.fill", "circle", 0xef4a},
        {"clock", "schedule", 0xe8b5},
        {"clock.arrow.circlepath", "history", 0xe889},
        {"creditcard.fill", "credit_card", 0xe870},
        {"diamond.fill", "diamond", 0xead5},
        {"doc.badge.plus", "note_add", 0xe89c},
        {"doc.on.doc", "file_copy", 0xe173},
        {"doc.plaintext", "description", 0xe873},
        {"doc.richtext", "article", 0xef42},
        {"doc.text", "text_snippet", 0xf1c6},
        {"doc.text.magnifyingglass", "find_in_page", 0xe880},
        {"exclamationmark.triangle.fill", "warning", 0xe002},
        {"eye", "visibility", 0xe8f4},
        {"film", "movie", 0xe02c},
        {"film.stack", "video_library", 0xe04a},
        {"flame", "local_fire_department", 0xef55},
        {"folder", "folder", 0xe2c7},
        {"fork.knife", "restaurant", 0xe56c},
        {"globe", "public", 0xe80b},
        {"hand.thumbsdown", "thumb_down_off_alt", 0xe9f2},
        {"hand.thumbsdown.fill", "thumb_down", 0xe8db},
        {"hand.thumbsup", "thumb_up_off_alt", 0xe9f3},
        {"hand.thumbsup.fill", "thumb_up", 0xe8dc},
        {"info.circle.fill", "info", 0xe88e},
        {"key.fill", "vpn_key", 0xe0da},
        {"lightbulb.fill", "lightbulb", 0xe0f0},
        {"link", "link", 0xe157},
        {"list.bullet", "format_list_bulleted", 0xe241},
        {"list.bullet.rectangle", "view_list", 0xe8ef},
        {"list.number", "format_list_numbered", 0xe242},
        {"magnifyingglass", "search", 0xe8b6},
        {"megaphone.fill", "campaign", 0xef49},
        {"mountain.2", "landscape", 0xe3f7},
        {"paintbrush", "brush", 0xe3ae},
        {"person.circle", "account_circle", 0xe853},
        {"person.crop.circle", "portrait", 0xe416},
        {"play.fill", "play_arrow", 0xe037},
        {"plus", "add", 0xe145},
        {"plus.circle.fill", "add_circle", 0xe147},
        {"puzzlepiece.extension.fill", "extension", 0xe87b},
        {"rectangle.on.rectangle.angled", "filter_none", 0xe3e0},
        {"rectangle.portrait.and.arrow.right", "logout", 0xe9ba},
        {"rectangle.stack", "layers", 0xe53b},
        {"rectangle.stack.badge.play", "slideshow", 0xe41b},
        {"slider.horizontal.3", "tune", 0xe429},
        {"sparkles", "auto_awesome", 0xe65f},
        {"square.and.arrow.down.fill", "download", 0xf090},
        {"star.fill", "star", 0xe838},
        {"stop.fill", "stop", 0xe047},
        {"text.book.closed", "menu_book", 0xea19},
        {"text.bubble", "chat", 0xe0b7},
        {"trash", "delete_outline", 0xe92e},
        {"trash.fill", "delete", 0xe872},
        {"wand.and.stars", "auto_fix_high", 0xe663},
        {"waveform", "graphic_eq", 0xe1b8},
        {"waveform.badge.magnifyingglass", "manage_search", 0xf02f},
        {"xmark", "close", 0xe5cd},
        {"xmark.circle.fill", "cancel", 0xe5c9},
    };
    return entries;
}

QString Icons::family()
{
    // Must come before icons(), which until then returns the preset name rather than the one read
    // from the font file. The property is CONSTANT, so QML bindings are not told of a later
    // change.
    AppFonts::load();
    return AppFonts::icons();
}

bool Icons::contains(const QString& symbol)
{
    // An exact, case-sensitive comparison that logs nothing, so a name can be probed without the
    // warning glyph() gives.
    for (const Entry& e : table()) {
        if (symbol == QLatin1String(e.symbol))
            return true;
    }
    return false;
}

QString Icons::glyph(const QString& symbol)
{
    // The lambda runs once, on the first call. Should a symbol be listed twice, insert() keeps the
    // later row.
    static const QHash<QString, QString> bySymbol = [] {
        QHash<QString, QString> h;
        for (const Entry& e : table())
            h.insert(QString::fromLatin1(e.symbol), QString(QChar(e.codePoint)));
        return h;
    }();
    // Whole names are matched: "trash" gives U+E92E and "trash.fill" gives U+E872.
    const auto it = bySymbol.constFind(symbol);
    if (it == bySymbol.cend()) {
        // An empty name counts as "no icon" and returns an empty string silently; only an unknown
        // name is logged.
        if (!symbol.isEmpty())
            qCWarning(lcIcons) << "No glyph for the symbol" << symbol;
        return {};
    }
    return *it;
}
