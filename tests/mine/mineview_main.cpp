#include "PageTestSupport.h"
#include "QuickTestSetup.h"
#include "TestMain.h"
#include "WizardFixture.h"

#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlIncubationController>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(OreloManagerPlugin)

// Stands in for a window that gives asynchronous making no time at all (one that draws no
// frames): while held, the engine's incubation runs nowhere; let go, the window's own controller
// takes over again.
class IncubationHold : public QObject {
    Q_OBJECT
public:
    void setEngine(QQmlEngine* engine) { m_engine = engine; }

    Q_INVOKABLE void hold()
    {
        if (!m_engine || m_engine->incubationController() == &m_idle)
            return;
        m_windowController = m_engine->incubationController();
        m_engine->setIncubationController(&m_idle);
    }
    Q_INVOKABLE void release()
    {
        if (!m_engine || m_engine->incubationController() != &m_idle)
            return;
        m_engine->setIncubationController(m_windowController);
        m_windowController = nullptr;
    }

private:
    QPointer<QQmlEngine> m_engine;
    QQmlIncubationController* m_windowController = nullptr;
    QQmlIncubationController m_idle;
};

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
        m_incubation.setEngine(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("incubation"), &m_incubation);
    }

private:
    WizardFixture m_fixture;
    PageTestFiles m_pageFiles;
    IncubationHold m_incubation;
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
