/*
 * Checks the look of the application: hex colour parsing, the theme's colours, gradients, sizes
 * and fonts, the log line colours and the icon table. initTestCase runs first and registers the
 * bundled fonts, and the later slots share that process-wide state. Theme values are mostly read
 * by property name through the meta-object system, so a renamed property shows up at run time,
 * while the step gradients, log colours and fonts come from static calls. Font checks compare the
 * family that was resolved, not just the one requested, because Qt silently substitutes another
 * font when a family is missing.
 */
#include "TestMain.h"

#include "app/AppFonts.h"
#include "app/Color.h"
#include "app/Icons.h"
#include "app/Theme.h"
#include "pipeline/PipelineLogModel.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QRawFont>
#include <QSet>
#include <QThread>

#include <limits>
#include <memory>

#if __has_include(<fontconfig/fontconfig.h>)
#include <fontconfig/fontconfig.h>
// Set only where the fontconfig header is found; without it systemWebFontsLeftOut skips itself.
#define ORELO_TEST_FONTCONFIG 1
#endif

class TestTheme : public QObject {
    Q_OBJECT

private slots:
    // The application registers the bundled fonts on a thread of its own while the window's
    // thread goes on and may ask for a font meanwhile: every case below sees fonts registered so.
    void initTestCase()
    {
        // The caller owns the thread that QThread::create returns, and it does not run until
        // start() is called.
        std::unique_ptr<QThread> registering(QThread::create(&AppFonts::registerFonts));
        registering->start();
        // Runs while the other thread may still be inside registerFonts; nothing here fixes which
        // of the two gets there first.
        AppFonts::load();
        // The thread must have ended before the unique_ptr deletes it, since destroying a running
        // QThread aborts the program.
        QVERIFY(registering->wait());
        QCOMPARE(QGuiApplication::font().family(), AppFonts::sans());
        // QFont::family() only repeats the requested name; QFontInfo tells which family was really
        // found, so a fallback font fails here.
        QCOMPARE(QFontInfo(QGuiApplication::font()).family(), QStringLiteral("Inter"));
    }

    void hexColor_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("expected");

        const QColor background = QColor::fromRgb(0x1A, 0x16, 0x12);
        QTest::addRow("number sign") << "#1A1612" << background;
        QTest::addRow("plain") << "1A1612" << background;
        QTest::addRow("lower case") << "1a1612" << background;
        QTest::addRow("spaces and line break around") << "  1A1612 \n" << background;
        QTest::addRow("trailing semicolon") << "1A1612;" << background;
        // The emoji is dropped before the length is taken, which leaves the six-digit form.
        QTest::addRow("emoji before") << QStringLiteral("🎨1A1612") << background;
        QTest::addRow("three digits white") << "FFF" << QColor::fromRgb(255, 255, 255);
        // Each digit is doubled: F0A becomes FF 00 AA, and 0xAA is 170.
        QTest::addRow("three digits doubled") << "F0A" << QColor::fromRgb(255, 0, 170);
        // Eight digits are read as alpha, red, green, blue: 80 gives alpha 128 and FF0000 gives
        // red.
        QTest::addRow("eight digits alpha first") << "80FF0000" << QColor::fromRgb(255, 0, 0, 128);
        QTest::addRow("eight digits transparent") << "00FFFFFF" << QColor::fromRgb(255, 255, 255, 0);
        QTest::addRow("empty") << "" << QColor::fromRgb(0, 0, 0);
        QTest::addRow("only punctuation") << "#;" << QColor::fromRgb(0, 0, 0);
        // Lengths other than three, six and eight give opaque black, and the digits are not used.
        QTest::addRow("five digits") << "12345" << QColor::fromRgb(0, 0, 0);
        QTest::addRow("seven digits") << "1234567" << QColor::fromRgb(0, 0, 0);
        QTest::addRow("nine digits") << "123456789" << QColor::fromRgb(0, 0, 0);
        // Six characters, so the six-digit form applies; the value 0x1234 fills the low bytes and
        // gives red 00, green 12, blue 34.
        QTest::addRow("0x prefix counts as characters") << "0x1234" << QColor::fromRgb(0, 0x12, 0x34);
        // The length is taken from the whole text, but the value only from the digits before G:
        // 0x12 lands in the lowest byte, blue.
        QTest::addRow("scan stops at a non-hex letter") << "12G456" << QColor::fromRgb(0, 0, 0x12);
        QTest::addRow("six non-hex letters") << "GGGGGG" << QColor::fromRgb(0, 0, 0);
        // No digit is read, so the value is 0. In the eight-digit form alpha comes from the value
        // too, which makes this transparent, whereas the six-letter row above stays opaque.
        QTest::addRow("eight non-hex letters") << "GGGGGGGG" << QColor::fromRgb(0, 0, 0, 0);
        // Length is counted in user-perceived characters: C + combining accent is one.
        QTest::addRow("combining mark inside") << QStringLiteral("ABC\u0301") << QColor::fromRgb(0xAA, 0xBB, 0xCC);
        QTest::addRow("letters of another script are kept") << QStringLiteral("é12345") << QColor::fromRgb(0, 0, 0);
        // The 24 digits would overflow a 32-bit or 64-bit value; the length rules them out, so the
        // result is plain black.
        QTest::addRow("very long number") << "FFFFFFFFFFFFFFFFFFFFFFFF" << QColor::fromRgb(0, 0, 0);
    }
    void hexColor()
    {
        QFETCH(QString, text);
        QFETCH(QColor, expected);
        const QColor c = Color::fromHex(text);
        QCOMPARE(c, c.toRgb()); // equal only when the colour is already held as RGB
        QCOMPARE(c.red(), expected.red());
        QCOMPARE(c.green(), expected.green());
        QCOMPARE(c.blue(), expected.blue());
        QCOMPARE(c.alpha(), expected.alpha());
    }

    void colourTokens_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("hex");
        QTest::addColumn<int>("alpha");
        // Alpha has a column of its own because the hex text covers only red, green and blue:
        // cardBorder has the same hex as foreground and differs only in its alpha of 15.
        const QList<std::tuple<const char*, const char*, int>> rows{
            {"background", "1A1612", 255}, {"foreground", "F5E6C8", 255}, {"accent", "E8440A", 255},
            {"accentHover", "FF6A30", 255}, {"muted", "211E18", 255},     {"border", "3A3228", 255},
            {"textMuted", "A89880", 255},   {"textSecondary", "C4B8A0", 255}, {"surface", "211E18", 255},
            {"surfaceHover", "2A2520", 255}, {"cardBg", "241F19", 255},   {"cardBorder", "F5E6C8", 15},
            {"success", "4A9E6D", 255},     {"warning", "D4A843", 255},   {"error", "C44A3F", 255},
            {"gemEmerald", "4A9E6D", 255},  {"gemSapphire", "4A7EB5", 255}, {"gemAmethyst", "8B5EB5", 255},
            {"gemRuby", "C44A3F", 255},     {"gemTopaz", "D4A843", 255},  {"gemOpal", "7EBBB5", 255},
            {"torchGlow", "E8A040", 255},
        };
        for (const auto& [token, hex, alpha] : rows)
            QTest::addRow("%s", token) << QString::fromLatin1(token) << QString::fromLatin1(hex) << alpha;
    }
    void colourTokens()
    {
        QFETCH(QString, token);
        QFETCH(QString, hex);
        QFETCH(int, alpha);
        Theme theme;
        const QVariant value = theme.property(token.toLatin1().constData());
        // An unknown property name yields an invalid QVariant. Without this check it would turn
        // into an invalid QColor, whose name reads as black, and hide the real cause.
        QVERIFY2(value.isValid(), qPrintable(token));
        const QColor c = value.value<QColor>();
        // QColor::name() writes lower-case digits, while the table holds upper-case ones.
        QCOMPARE(c.name(QColor::HexRgb).toUpper(), QStringLiteral("#") + hex);
        QCOMPARE(c.alpha(), alpha); // 0.06 × 255 rounds to 15
    }

    void chapterGemsInOrder()
    {
        Theme theme;
        const QVariantList gems = theme.property("chapterGems").toList();
        // Guards the loop below: QCOMPARE leaves the function on a mismatch, so at(i) is not
        // reached with an index past the end.
        QCOMPARE(gems.size(), 6);
        // The order matters, not just the set: stepGradient expects the same gems at indices 0 to
        // 5.
        const QStringList expected{"#4a9e6d", "#4a7eb5", "#8b5eb5", "#c44a3f", "#d4a843", "#7ebbb5"};
        for (int i = 0; i < 6; ++i)
            QCOMPARE(gems.at(i).value<QColor>().name(), expected.at(i));
    }

    void stepGradient_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("gem");
        QTest::addRow("0 emerald") << 0 << "#4a9e6d";
        QTest::addRow("5 opal") << 5 << "#7ebbb5";
        QTest::addRow("6 wraps to emerald") << 6 << "#4a9e6d";
        QTest::addRow("7 sapphire") << 7 << "#4a7eb5";
        QTest::addRow("11 opal") << 11 << "#7ebbb5";
        QTest::addRow("12 emerald") << 12 << "#4a9e6d";
        // The C++ remainder keeps the sign, so -1 % 6 is -1 and has to be brought back into range:
        // -1 + 6 = 5, opal.
        QTest::addRow("negative counts back") << -1 << "#7ebbb5";
        // -2147483648 % 6 is -2, and -2 + 6 = 4, topaz. Negating this index first would overflow
        // an int.
        QTest::addRow("lowest int") << std::numeric_limits<int>::min() << "#d4a843";
    }
    void stepGradient()
    {
        QFETCH(int, index);
        QFETCH(QString, gem);
        const QVariantMap g = Theme::stepGradient(index);
        QCOMPARE(g.value("kind").toString(), "linear");
        const QVariantList stops = g.value("stops").toList();
        QCOMPARE(stops.size(), 2);
        const QColor from = stops.at(0).toMap().value("color").value<QColor>();
        const QColor to = stops.at(1).toMap().value("color").value<QColor>();
        // name() leaves alpha out, so both stops show the same gem; the fade between them is
        // checked separately below.
        QCOMPARE(from.name(), gem);
        QCOMPARE(to.name(), gem);
        // QColor stores alpha with limited precision, so 0.7 may not come back exactly; rounding
        // to whole percent absorbs that.
        QCOMPARE(qRound(from.alphaF() * 100), 70);
        QCOMPARE(qRound(to.alphaF() * 100), 20);
        QCOMPARE(g.value("start").toPointF(), QPointF(0, 0));
        QCOMPARE(g.value("end").toPointF(), QPointF(1, 1));
    }

    // A log line's kind, as the log model hands it to the view, drawn in the theme's colour.
    void logLineColours_data()
    {
        QTest::addColumn<LogKind>("kind");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("colour");
        QTest::addRow("dim") << LogKind::dim << "dim" << "#595959";
        QTest::addRow("muted") << LogKind::muted << "muted" << "#a89880";
        QTest::addRow("accent") << LogKind::accent << "accent" << "#e8440a";
        QTest::addRow("green") << LogKind::green << "green" << "#30d158";
    }
    void logLineColours()
    {
        QFETCH(LogKind, kind);
        QFETCH(QString, key);
        QFETCH(QString, colour);
        PipelineLogModel log;
        log.append(PipelineLog::make(QStringLiteral("line"), kind));
        const QModelIndex row = log.index(0, 0);
        // The model offers the kind twice: as a text key through ColorRole and as a number through
        // KindRole. Both must agree with the kind that was appended.
        QCOMPARE(row.data(PipelineLogModel::ColorRole).toString(), key);
        // The number is cast back to the enum before it goes to Theme::logColor, so the colour
        // checked below has passed through the model.
        const auto shown = static_cast<LogKind>(row.data(PipelineLogModel::KindRole).toInt());
        QCOMPARE(shown, kind);
        const QColor c = Theme::logColor(shown);
        QCOMPARE(c.name(), colour);
        QCOMPARE(c.alpha(), 255);
    }

    void fixedGradients()
    {
        Theme theme;
        const QVariantMap subtle = theme.property("subtleGradient").toMap();
        const QVariantList stops = subtle.value("stops").toList();
        QCOMPARE(stops.at(0).toMap().value("color").value<QColor>().alpha(), 10); // 0.04 × 255
        QCOMPARE(stops.at(1).toMap().value("color").value<QColor>().alpha(), 0);
        QCOMPARE(subtle.value("end").toPointF(), QPointF(1, 1));
        const QVariantMap glass = theme.property("glassGradient").toMap();
        // x stays at 0.5 while y goes from 0 to 1, so this gradient runs straight along y, unlike
        // the diagonal subtle one.
        QCOMPARE(glass.value("start").toPointF(), QPointF(0.5, 0));
        QCOMPARE(glass.value("end").toPointF(), QPointF(0.5, 1));
        const QVariantMap radial = theme.property("torchRadial").toMap();
        QCOMPARE(radial.value("kind").toString(), "radial");
        QCOMPARE(radial.value("endRadius").toDouble(), 300.0);
    }

    void scales()
    {
        Theme theme;
        // A missing property would convert to 0, so these comparisons also catch a renamed size.
        QCOMPARE(theme.property("radiusMd").toReal(), 18.0);
        QCOMPARE(theme.property("radiusXl").toReal(), 32.0);
        QCOMPARE(theme.property("spacing48").toReal(), 48.0);
        QCOMPARE(theme.property("spacing2").toReal(), 2.0);
    }

    // The fonts are the bundled ones, really resolved, at the sizes, weights and designs asked.
    void fonts_data()
    {
        // The rows are built after initTestCase has run, so the fonts and family names are made
        // with the bundled fonts already registered.
        QTest::addColumn<QFont>("font");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<int>("weight");
        QTest::addColumn<QString>("family");
        QTest::addRow("callout") << Theme::callout() << 15 << int(QFont::Normal) << AppFonts::sans();
        QTest::addRow("body") << Theme::body() << 14 << int(QFont::Normal) << AppFonts::sans();
        QTest::addRow("largeTitle") << Theme::largeTitle() << 36 << int(QFont::Bold) << AppFonts::serif();
        QTest::addRow("title") << Theme::title() << 28 << int(QFont::DemiBold) << AppFonts::serif();
        // The argument replaces the pixel size; weight and family stay those of title2.
        QTest::addRow("title2 at 30") << Theme::title2(30) << 30 << int(QFont::Medium) << AppFonts::serif();
        QTest::addRow("headline") << Theme::headline() << 16 << int(QFont::DemiBold) << AppFonts::sans();
        QTest::addRow("caption2") << Theme::caption2() << 11 << int(QFont::Normal) << AppFonts::sans();
        QTest::addRow("mono") << Theme::mono() << 12 << int(QFont::Normal) << AppFonts::mono();
        QTest::addRow("rounded") << Theme::system(11, QFont::DemiBold, Theme::Design::Rounded) << 11
                                 << int(QFont::DemiBold) << AppFonts::rounded();
    }
    void fonts()
    {
        QFETCH(QFont, font);
        QFETCH(int, pixelSize);
        QFETCH(int, weight);
        QFETCH(QString, family);
        // pixelSize() returns -1 for a font whose size was set in points, so this also fails if a
        // style moves from pixels to points.
        QCOMPARE(font.pixelSize(), pixelSize);
        QCOMPARE(font.weight(), weight);
        QCOMPARE(QFontInfo(font).family(), family);
    }

    void bundledFamilies()
    {
        // initTestCase has already called load(); a repeated call must leave the families below
        // unchanged.
        AppFonts::load();
        QCOMPARE(AppFonts::sans(), "Inter");
        QCOMPARE(AppFonts::serif(), "DejaVu Serif");
        QCOMPARE(AppFonts::mono(), "JetBrains Mono");
        QCOMPARE(AppFonts::rounded(), "Quicksand");
        QCOMPARE(AppFonts::icons(), "Material Icons");
        QCOMPARE(QFontInfo(QFont(AppFonts::mono())).fixedPitch(), true);
    }

    // The font configuration in use leaves the system's web fonts out: a system copy of a bundled
    // face is never chosen over the bundled file.
    void systemWebFontsLeftOut()
    {
#ifdef ORELO_TEST_FONTCONFIG
        AppFonts::load();
        // An empty pattern matches every font, and the object set limits what is returned for each
        // to its file path.
        FcPattern* any = FcPatternCreate();
        FcObjectSet* files = FcObjectSetBuild(FC_FILE, nullptr);
        FcFontSet* fonts = FcFontList(FcConfigGetCurrent(), any, files);
        QVERIFY(fonts);
        QStringList webFonts;
        for (int i = 0; i < fonts->nfont; ++i) {
            FcChar8* file = nullptr;
            // The string still belongs to the pattern and goes away with the font set, so the path
            // is copied into a QString here.
            if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) == FcResultMatch) {
                const QString path = QString::fromUtf8(reinterpret_cast<const char*>(file));
                if (path.endsWith(QLatin1String(".woff")) || path.endsWith(QLatin1String(".woff2")))
                    webFonts << path;
            }
        }
        // Kept aside because the font set is freed before the checks, which may leave the function
        // early.
        const int listed = fonts->nfont;
        FcFontSetDestroy(fonts);
        FcObjectSetDestroy(files);
        FcPatternDestroy(any);
        // An empty list would also hold no web fonts, so the next check only means something if
        // fonts were listed at all.
        QVERIFY(listed > 0);
        QCOMPARE(webFonts, QStringList());
#else
        QSKIP("no fontconfig here");
#endif
    }

    // Every symbol the views may ask for has one glyph, and the bundled font draws it.
    void iconsDrawnByTheBundledFont()
    {
        AppFonts::load();
        // Loaded straight from the resource file, so supportsCharacter answers for this one face,
        // with no help from fallback fonts.
        QRawFont font(QStringLiteral(":/OreloManager/fonts/MaterialIcons-Regular.ttf"), 24);
        QVERIFY(font.isValid());
        QSet<QString> names;
        for (const Icons::Entry& e : Icons::table()) {
            const QString symbol = QString::fromLatin1(e.symbol);
            // Lookup goes by symbol name, so a second entry with the same name would make the
            // glyph ambiguous.
            QVERIFY2(!names.contains(symbol), e.symbol);
            names.insert(symbol);
            // One QChar is a single UTF-16 unit, so the table's code points have to fit in 16
            // bits.
            QVERIFY2(font.supportsCharacter(QChar(e.codePoint)), e.symbol);
            QCOMPARE(Icons::glyph(symbol), QString(QChar(e.codePoint)));
        }
        // The loop above only tests entries that are present; this list catches a symbol that has
        // dropped out of the table.
        for (const char* used : {"globe", "key.fill", "trash.fill", "arrow.clockwise", "person.circle",
                                 "waveform.badge.magnifyingglass", "arrow.triangle.2.circlepath", "play.fill"})
            QVERIFY2(Icons::contains(QString::fromLatin1(used)), used);
        // An unknown symbol gives an empty string, not a substitute glyph.
        QCOMPARE(Icons::glyph(QStringLiteral("no.such.symbol")), QString());
    }
};

ORELO_GUI_TEST_MAIN(TestTheme)
#include "tst_theme.moc"
