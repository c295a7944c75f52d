/*
 * Runs the QML tests under the name "auditview" from the source directory. The test home is
 * installed before anything else, and Qt Quick Test calls the setup object's slot to prepare the
 * engine before the views load.
 */
#include "AuditSamples.h"
#include "QuickTestSetup.h"
#include "TestMain.h"

#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(OreloManagerPlugin)
Q_IMPORT_QML_PLUGIN(OreloTestPlugin)

class AuditViewSetup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine) { prepareViewTestEngine(engine); }
};

int main(int argc, char** argv)
{
    TestHome::install();
    QTEST_SET_MAIN_SOURCE_PATH
    AuditViewSetup setup;
    TestParts::QuickArguments args(argc, argv);
    return quick_test_main_with_setup(args.count(), args.values(), "auditview", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "auditview_main.moc"
