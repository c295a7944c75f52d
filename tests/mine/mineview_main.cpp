/*
 * Runs the wizard's QML tests with C++ fixtures that QML reaches as singletons. Qt Quick Test
 * calls the setup object's slots by name: first applicationAvailable(), which publishes the
 * fixtures through static pointers, then qmlEngineAvailable() for each engine. The setup object
 * owns the fixtures and lives in main(), so they outlast every engine.
 */
#include "IncubationHold.h"
#include "QuickTestSetup.h"
#include "TestMain.h"
#include "TestSingletons.h"

#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(OreloManagerPlugin)
Q_IMPORT_QML_PLUGIN(OreloTestPlugin)

// Gives the wizard's view tests the modules and the fixtures behind their singletons.
class MineViewSetup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        WizardFixtureSingleton::object = &m_fixture;
        PageTestFilesSingleton::object = &m_pageFiles;
        IncubationHoldSingleton::object = &m_incubation;
    }
    void qmlEngineAvailable(QQmlEngine* engine) { prepareViewTestEngine(engine); }

private:
    // Built before quick_test_main_with_setup() creates the application object, so the
    // constructors of these members run without one.
    WizardFixture m_fixture;
    PageTestFiles m_pageFiles;
    IncubationHold m_incubation;
};

int main(int argc, char** argv)
{
    TestHome::install();
    QTEST_SET_MAIN_SOURCE_PATH
    MineViewSetup setup;
    TestParts::QuickArguments args(argc, argv);
    return quick_test_main_with_setup(args.count(), args.values(), "mineview", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "mineview_main.moc"
