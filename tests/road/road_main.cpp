#include "PageTestSupport.h"
#include "QuickTestSetup.h"
#include "TestMain.h"
#include "WindowTestSupport.h"
#include "WizardFixture.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(OreloManagerPlugin)

// The road test's world: the maker's service ("support"), the interviews, model services and
// Resolve ("fixture"), and with ORELO_SCREENSHOTS=DIR the folder for a picture of every step.
class RoadSetup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable() { }
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        prepareViewTestEngine(engine);
        if (!m_support)
            m_support = new WindowTestSupport(this);
        engine->rootContext()->setContextProperty(QStringLiteral("support"), m_support);
        engine->rootContext()->setContextProperty(QStringLiteral("fixture"), &m_fixture);
        engine->rootContext()->setContextProperty(QStringLiteral("pageFiles"), &m_pageFiles);
    }

private:
    WindowTestSupport* m_support = nullptr;
    WizardFixture m_fixture;
    PageTestFiles m_pageFiles;
};

int main(int argc, char** argv)
{
    TestHome::install();
    QTEST_SET_MAIN_SOURCE_PATH
    registerPageTestTypes();
    RoadSetup setup;
    return quick_test_main_with_setup(argc, argv, "road", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "road_main.moc"
