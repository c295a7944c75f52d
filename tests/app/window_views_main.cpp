#include "QuickTestSetup.h"
#include "TestMain.h"
#include "TestSingletons.h"

#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(OreloManagerPlugin)
Q_IMPORT_QML_PLUGIN(OreloTestPlugin)

// The window's views against a loopback fake of the maker's service. With ORELO_SCREENSHOTS=DIR
// every page a test shows is saved there as a picture.
class WindowViewsSetup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        prepareViewTestEngine(engine);
        if (!m_support)
            WindowTestSupportSingleton::object = m_support = new WindowTestSupport(this);
    }

private:
    WindowTestSupport* m_support = nullptr;
};

int main(int argc, char** argv)
{
    TestHome::install();
    QTEST_SET_MAIN_SOURCE_PATH
    WindowViewsSetup setup;
    TestParts::QuickArguments args(argc, argv);
    return quick_test_main_with_setup(args.count(), args.values(), "window_views", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "window_views_main.moc"
