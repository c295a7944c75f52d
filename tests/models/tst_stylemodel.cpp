/*
 * Pins the editing style data: the default slider values, the table that describes the sliders and
 * the table of presets. The expected values are written out again here, so a change to either
 * table has to be made in both places. A small helper turns a slider set into a list, which lets a
 * test compare all values at once and address one by its row. The remaining tests cover equality
 * between slider sets and finding a preset by its id.
 */
#include "TestMain.h"

#include "models/StyleModels.h"

#include <QTest>

namespace {
// The order here must match the rows of SLIDER_DEFINITIONS, because sliderRows uses the row number
// as a position in this list: row 4 is boldness in both.
QList<double> values(const StyleSliders& s)
{
    return {s.pace, s.structure, s.emotion, s.length, s.boldness, s.silence};
}
} // namespace

class TestStyleModel : public QObject {
    Q_OBJECT

private slots:
    void defaultStyle()
    {
        // The list is in its own parentheses because the preprocessor would otherwise take the
        // commas between the braces as separators of macro arguments.
        QCOMPARE(values(StyleSliders()), (QList<double>{0.5, 0.5, 0.5, 0.5, 0.3, 0.5}));
        QVERIFY(StyleSliders() == (StyleSliders{0.5, 0.5, 0.5, 0.5, 0.3, 0.5}));
        // Only the fifth value differs, since boldness starts at 0.3 while the others start at
        // 0.5.
        QVERIFY(StyleSliders() != (StyleSliders{0.5, 0.5, 0.5, 0.5, 0.5, 0.5}));
    }

    void sliderRows_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("low");
        QTest::addColumn<QString>("high");
        QTest::addRow("pace") << 0 << "pace" << "Pace" << "Meditative" << "High Energy";
        QTest::addRow("structure") << 1 << "structure" << "Structure" << "Freeform" << "Rigid";
        QTest::addRow("emotion") << 2 << "emotion" << "Emotion" << "Reserved" << "Raw";
        QTest::addRow("length") << 3 << "length" << "Length" << "Tight Cut" << "Extended";
        QTest::addRow("boldness") << 4 << "boldness" << "Boldness" << "Conservative" << "Bold";
        QTest::addRow("silence") << 5 << "silence" << "Silence" << "Fill" << "Breathe";
    }
    void sliderRows()
    {
        QFETCH(int, row);
        QFETCH(QString, id);
        QFETCH(QString, label);
        QFETCH(QString, low);
        QFETCH(QString, high);
        // Fails when a slider is added without a row in this test, and keeps the at(row) below
        // within bounds.
        QCOMPARE(SLIDER_DEFINITIONS.size(), 6);
        const SliderDefinition& d = SLIDER_DEFINITIONS.at(row);
        QCOMPARE(d.id, id);
        QCOMPARE(d.label, label);
        QCOMPARE(d.low, low);
        QCOMPARE(d.high, high);

        // The row's keyPath writes exactly its own field, the one its id names.
        StyleSliders s;
        s.*d.keyPath = 0.77;
        // Starts from the defaults and changes one place, so a keyPath that wrote to a different
        // field would show up as two differences.
        QList<double> expected = values(StyleSliders());
        expected[row] = 0.77;
        QCOMPARE(values(s), expected);
        // The id doubles as the name of the Qt property. indexOfProperty gives -1 when no property
        // has that name, so renaming one without the other fails here.
        const int property = StyleSliders::staticMetaObject.indexOfProperty(qPrintable(id));
        QVERIFY(property >= 0);
        // readOnGadget reads from a plain value, as StyleSliders is not a QObject.
        QCOMPARE(StyleSliders::staticMetaObject.property(property).readOnGadget(&s).toDouble(), 0.77);
    }

    void presets_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QList<double>>("sliders");
        QTest::addRow("cinema-verite") << 0 << "cinema-verite" << QStringLiteral("Cin\u00e9ma V\u00e9rit\u00e9")
                                       << "Observational, long takes, raw emotion" << "eye"
                                       << QList<double>{0.2, 0.15, 0.8, 0.8, 0.4, 0.85};
        QTest::addRow("corporate") << 1 << "corporate" << "Corporate" << "Tight, message-driven, clear arc"
                                   << "briefcase" << QList<double>{0.7, 0.9, 0.3, 0.25, 0.1, 0.2};
        QTest::addRow("wayfarer") << 2 << "wayfarer" << "Wayfarer" << "Experiential, curious, builds to intimacy"
                                  << "fork.knife" << QList<double>{0.4, 0.6, 0.7, 0.65, 0.5, 0.6};
        QTest::addRow("campfire") << 3 << "campfire" << "Campfire" << "Meditative, slow burn, poetic" << "flame"
                                  << QList<double>{0.15, 0.3, 0.6, 0.9, 0.2, 0.9};
        QTest::addRow("sizzle") << 4 << "sizzle" << "Sizzle" << "Fast, high energy, best moments" << "bolt"
                                << QList<double>{0.95, 0.7, 0.85, 0.1, 0.7, 0.05};
        QTest::addRow("essay") << 5 << "essay" << "Essay Film" << "Intellectual, layered, thesis-driven"
                               << "text.book.closed" << QList<double>{0.35, 0.75, 0.4, 0.7, 0.6, 0.5};
        QTest::addRow("outdoor") << 6 << "outdoor" << "Outdoor" << "Energetic but grounded, sense of place"
                                 << "mountain.2" << QList<double>{0.55, 0.5, 0.6, 0.5, 0.4, 0.7};
        QTest::addRow("portrait") << 7 << "portrait" << "Portrait" << "Character-first, intimate deep dive"
                                  << "person.crop.circle" << QList<double>{0.3, 0.45, 0.75, 0.7, 0.3, 0.65};
    }
    void presets()
    {
        QFETCH(int, row);
        QFETCH(QString, id);
        QFETCH(QString, name);
        QFETCH(QString, description);
        QFETCH(QString, icon);
        QFETCH(QList<double>, sliders);
        QCOMPARE(STYLE_PRESETS.size(), 8);
        const StylePreset& p = STYLE_PRESETS.at(row);
        QCOMPARE(p.id, id);
        QCOMPARE(p.name, name);
        QCOMPARE(p.description, description);
        QCOMPARE(p.icon, icon);
        QCOMPARE(values(p.sliders), sliders);
        const auto found = stylePreset(id);
        QVERIFY(found.has_value());
        QCOMPARE(found->name, name);
    }

    void accentsArePrecomposed()
    {
        const QString name = STYLE_PRESETS.at(0).name;
        // With each é as one character the name has 13 UTF-16 units: six, a space and six. Written
        // as e plus a combining accent it would have 16 and look the same, but comparisons with
        // the composed form would fail.
        QCOMPARE(name.size(), 13);
        QCOMPARE(name.at(3), QChar(0x00E9));
        QCOMPARE(name.toUtf8(), QByteArray("Cin\xc3\xa9ma V\xc3\xa9rit\xc3\xa9"));
    }

    void presetsDifferFromEachOtherAndTheDefault()
    {
        for (qsizetype i = 0; i < STYLE_PRESETS.size(); ++i) {
            QVERIFY(!(STYLE_PRESETS[i].sliders == StyleSliders()));
            // Starting at i + 1 visits each pair once and never compares a preset with itself.
            for (qsizetype j = i + 1; j < STYLE_PRESETS.size(); ++j) {
                QVERIFY(STYLE_PRESETS[i].id != STYLE_PRESETS[j].id);
                QVERIFY(!(STYLE_PRESETS[i].sliders == STYLE_PRESETS[j].sliders));
            }
        }
    }

    void equalityIsExact()
    {
        const StyleSliders sizzle{0.95, 0.7, 0.85, 0.1, 0.7, 0.05};
        QVERIFY(sizzle == stylePreset(QStringLiteral("sizzle"))->sliders);
        StyleSliders nearly = sizzle;
        // Moves one slider from 0.85 to 0.86. Even so small a step must stop the set from counting
        // as the preset.
        nearly.emotion += 0.01;
        QVERIFY(!(nearly == stylePreset(QStringLiteral("sizzle"))->sliders));
    }

    void lookup()
    {
        QCOMPARE(stylePreset(QStringLiteral("wayfarer"))->name, QStringLiteral("Wayfarer"));
        // The lookup goes by id and minds letter case: "Wayfarer" is the display name, so it finds
        // nothing.
        QCOMPARE(stylePreset(QStringLiteral("Wayfarer")).has_value(), false);
        QCOMPARE(stylePreset(QString()).has_value(), false);
    }
};

ORELO_TEST_MAIN(TestStyleModel)
#include "tst_stylemodel.moc"
