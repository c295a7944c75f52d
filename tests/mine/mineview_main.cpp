#include "PageTestSupport.h"
#include "QuickTestSetup.h"
#include "TestMain.h"
#include "WizardFixture.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(OreloManagerPlugin)

// Gives the wizard's view tests the module, the fixture and, with ORELO_SCREENSHOTS=DIR, the
// folder to save a picture of each state they show.
class MineViewSetup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable() { }
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        prepareViewTestEngine(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("fixture"), &m_fixture);
        engine->rootContext()->setContextProperty(QStringLiteral("pageFiles"), &m_pageFiles);
    }

private:
    WizardFixture m_fixture;
    PageTestFiles m_pageFiles;
};

int main(int argc, char** argv)
{
    TestHome::install();
    QTEST_SET_MAIN_SOURCE_PATH
    registerPageTestTypes();
    MineViewSetup setup;
    return quick_test_main_with_setup(argc, argv, "mineview", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "mineview_main.moc"
