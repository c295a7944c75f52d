/*
 * Runs the QML tests under the name "review" with a fixture shared between C++ and QML. The setup
 * object owns the fixture and publishes its address before an engine exists, so it must outlive
 * the whole run in main.
 */
#include "QuickTestSetup.h"
#include "ReviewFixture.h"
#include "TestMain.h"

#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(OreloManagerPlugin)
Q_IMPORT_QML_PLUGIN(OreloTestPlugin)

class ReviewViewSetup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable() { ReviewFixtureSingleton::object = &m_fixture; }
    void qmlEngineAvailable(QQmlEngine* engine) { prepareViewTestEngine(engine); }

private:
    ReviewFixture m_fixture;
};

int main(int argc, char** argv)
{
    TestHome::install();
    QTEST_SET_MAIN_SOURCE_PATH
    ReviewViewSetup setup;
    TestParts::QuickArguments args(argc, argv);
    return quick_test_main_with_setup(args.count(), args.values(), "review", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "review_main.moc"
