#include "QuickTestSetup.h"
#include "TestMain.h"

#include "models/AuditModels.h"
#include "platform/Json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(OreloManagerPlugin)

// Audit reports for the page tests, read from plain objects the way the pipeline reads the answer.
class AuditSamples : public QObject {
    Q_OBJECT
public:
    // Missing lists are empty; the rest is the answer's JSON.
    Q_INVOKABLE QVariant report(const QVariantMap& fields) const
    {
        QJsonObject o{{QStringLiteral("coveragePercent"), 0},   {QStringLiteral("usedSegments"), QJsonArray()},
                      {QStringLiteral("buriedGold"), QJsonArray()}, {QStringLiteral("redundancies"), QJsonArray()},
                      {QStringLiteral("alternates"), QJsonArray()}, {QStringLiteral("themeGaps"), QJsonArray()},
                      {QStringLiteral("confidenceScore"), 0},   {QStringLiteral("summary"), QString()}};
        const QJsonObject given = QJsonObject::fromVariantMap(fields);
        for (auto it = given.begin(); it != given.end(); ++it)
            o.insert(it.key(), it.value());
        return QVariant::fromValue(AuditReport::fromJson(JsonReader(o)));
    }
};

class AuditViewSetup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable() { }
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        prepareViewTestEngine(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("samples"), &m_samples);
    }

private:
    AuditSamples m_samples;
};

int main(int argc, char** argv)
{
    TestHome::install();
    QTEST_SET_MAIN_SOURCE_PATH
    AuditViewSetup setup;
    return quick_test_main_with_setup(argc, argv, "auditview", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "auditview_main.moc"
