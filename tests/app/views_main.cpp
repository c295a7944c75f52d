#include "TestMain.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(OreloManagerPlugin)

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
    }
};

int main(int argc, char** argv)
{
    TestHome::install();
    QTEST_SET_MAIN_SOURCE_PATH
    ViewTestSetup setup;
    return quick_test_main_with_setup(argc, argv, "views", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "views_main.moc"
