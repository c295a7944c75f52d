#include "QuickTestSetup.h"
#include "TestMain.h"
#include "WindowTestSupport.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(OreloManagerPlugin)

// The window's views against a loopback fake of the maker's service. With ORELO_SCREENSHOTS=DIR
// every page a test shows is saved there as a picture.
class WindowViewsSetup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        prepareViewTestEngine(engine);
        if (!m_support)
            m_support = new WindowTestSupport(this);
        engine->rootContext()->setContextProperty(QStringLiteral("support"), m_support);
    }

private:
    WindowTestSupport* m_support = nullptr;
};

int main(int argc, char** argv)
{
    TestHome::install();
    QTEST_SET_MAIN_SOURCE_PATH
    WindowViewsSetup setup;
    return quick_test_main_with_setup(argc, argv, "window_views", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "window_views_main.moc"
