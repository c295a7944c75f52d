#include "QuickTestSetup.h"
#include "TestMain.h"
#include "ViewTestFixtures.h"

#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include <QCoro/QCoroQml>

#include <memory>

Q_IMPORT_QML_PLUGIN(OreloManagerPlugin)
Q_IMPORT_QML_PLUGIN(OreloTestPlugin)

// Gives every view test the modules from the resources and the fixtures behind their singletons.
class ViewTestSetup : public QObject {
    Q_OBJECT
public slots:
    // The fakes need the application's event loop, so they are made once it exists.
    void applicationAvailable()
    {
        m_fakes = std::make_unique<EngineFakes>();
        EngineFakesSingleton::object = m_fakes.get();
        PageTestFilesSingleton::object = &m_pageFiles;
    }
    void qmlEngineAvailable(QQmlEngine* engine) { prepareViewTestEngine(engine); }

private:
    PageTestFiles m_pageFiles;
    std::unique_ptr<EngineFakes> m_fakes;
};

int main(int argc, char** argv)
{
    TestHome::install();
    QTEST_SET_MAIN_SOURCE_PATH
    QCoro::Qml::registerTypes();
    ViewTestSetup setup;
    TestParts::QuickArguments args(argc, argv);
    return quick_test_main_with_setup(args.count(), args.values(), "views", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "views_main.moc"
