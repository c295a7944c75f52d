#include "PageTestSupport.h"
#include "TestMain.h"

#include "models/MiningModels.h"
#include "models/StyleModels.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(OreloManagerPlugin)

// Sample records for the model tests: a view reads them the way it reads the pipeline's
// published values, through gadget properties.
class ModelSamples : public QObject {
    Q_OBJECT
    Q_PROPERTY(MiningResults results READ results CONSTANT)
    Q_PROPERTY(QVariantList presets READ presets CONSTANT)
    Q_PROPERTY(QVariantList sliderDefinitions READ sliderDefinitions CONSTANT)
public:
    [[nodiscard]] static MiningResults results()
    {
        MiningResults r;
        r.segments = {
            StorySegment{3, 125.5, 158.25, QStringLiteral("interview_a.mov"), QStringLiteral("We built it by hand."),
                         QStringLiteral("Wir haben es von Hand gebaut."), QStringLiteral("Origins")},
            StorySegment{7, 10, 20, QStringLiteral("b.wav"), QStringLiteral("Second"), QString(), std::nullopt},
        };
        r.structure = StoryStructure{{Act{QStringLiteral("Act I"), {0, 1}}}, 42.75};
        r.subtitles = {Subtitle{1, 2.5, QStringLiteral("Hello")}};
        r.estimatedDuration = 43;
        return r;
    }
    [[nodiscard]] static QVariantList presets() { return ModelVariant::list(STYLE_PRESETS); }
    [[nodiscard]] static QVariantList sliderDefinitions() { return ModelVariant::list(SLIDER_DEFINITIONS); }
};

// Gives every view test the module from the resources and, with ORELO_SCREENSHOTS=DIR,
// the folder to save a picture of each page it shows.
class ViewTestSetup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable() { }
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/"));
        engine->rootContext()->setContextProperty(QStringLiteral("screenshotDir"),
                                                  qEnvironmentVariable("ORELO_SCREENSHOTS"));
        engine->rootContext()->setContextProperty(QStringLiteral("modelSamples"), &m_samples);
        engine->rootContext()->setContextProperty(QStringLiteral("pageFiles"), &m_pageFiles);
    }

private:
    ModelSamples m_samples;
    PageTestFiles m_pageFiles;
};

int main(int argc, char** argv)
{
    TestHome::install();
    QTEST_SET_MAIN_SOURCE_PATH
    registerPageTestTypes();
    ViewTestSetup setup;
    return quick_test_main_with_setup(argc, argv, "views", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "views_main.moc"
