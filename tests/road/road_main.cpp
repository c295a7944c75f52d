/*
 * Runs the QML tests under QUICK_TEST_SOURCE_DIR. Qt Quick Test calls RoadSetup back, first when
 * the application exists and then for each QML engine, so the singletons are filled before any
 * test uses them.
 */
#include "QuickTestSetup.h"
#include "TestMain.h"
#include "TestSingletons.h"

#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(OreloManagerPlugin)
Q_IMPORT_QML_PLUGIN(OreloTestPlugin)

// The road test's world: the maker's service (WindowTestSupport), the interviews, model services
// and Resolve (WizardFixture), and files (PageTestFiles).
class RoadSetup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        // Points into the setup object on main's stack, which outlives the whole run.
        WizardFixtureSingleton::object = &m_fixture;
        PageTestFilesSingleton::object = &m_pageFiles;
    }
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        prepareViewTestEngine(engine);
        // Each test file brings a new engine; the one support object is kept across them.
        if (!m_support)
            WindowTestSupportSingleton::object = m_support = new WindowTestSupport(this);
    }

private:
    WindowTestSupport* m_support = nullptr;
    WizardFixture m_fixture;
    PageTestFiles m_pageFiles;
};

int main(int argc, char** argv)
{
    // Has to precede quick_test_main_with_setup, which constructs the application.
    TestHome::install();
    QTEST_SET_MAIN_SOURCE_PATH
    RoadSetup setup;
    TestParts::QuickArguments args(argc, argv);
    return quick_test_main_with_setup(args.count(), args.values(), "road", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "road_main.moc"
