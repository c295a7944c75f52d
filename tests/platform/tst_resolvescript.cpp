// The one runner of Resolve scripts: its environment, the JSON argument, and the helper module
// every script imports.
#include "CoroTest.h"
#include "TestMain.h"

#include "platform/Paths.h"
#include "platform/ResolveScript.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

class TestResolveScript : public QObject {
    Q_OBJECT

private slots:
    void environment()
    {
        qputenv("RESOLVE_SCRIPT_API", "/opt/Resolve Scripting");
        qputenv("RESOLVE_SCRIPT_LIB", "/opt/lib/fusionscript.so");
        qputenv("PYTHONPATH", "/inherited");
        const QProcessEnvironment env = ResolveScript::environment();
        qunsetenv("RESOLVE_SCRIPT_API");
        qunsetenv("RESOLVE_SCRIPT_LIB");
        qunsetenv("PYTHONPATH");
        QCOMPARE(env.value("RESOLVE_SCRIPT_API"), QStringLiteral("/opt/Resolve Scripting"));
        QCOMPARE(env.value("RESOLVE_SCRIPT_LIB"), QStringLiteral("/opt/lib/fusionscript.so"));
        QCOMPARE(env.value("PYTHONPATH"), "/opt/Resolve Scripting/Modules:" + ResolveScript::helperFolder());
        QCOMPARE(env.value("PYTHONIOENCODING"), QStringLiteral("utf-8"));
        QCOMPARE(env.value("HOME"), QDir::homePath());
        // The helper folder is private to this user.
        QVERIFY(QFileInfo::exists(ResolveScript::helperFolder() + "/orelo_resolve.py"));
        QCOMPARE(QFileInfo(ResolveScript::helperFolder()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                 QFileDevice::Permissions());
    }

    // A script reads its values from ARGS, whatever characters they hold, and the helpers read
    // Resolve's texts the way the scripts need.
    void helperModuleAndArguments()
    {
        const QString name = QStringLiteral("Director's \"cut\" \\ v2\nline two — ü");
        const QString script = QStringLiteral(R"(import json
from orelo_resolve import ARGS, as_number, exact_rate
rates = [exact_rate(v) for v in ["29.97", "23.976", "25", "59.94 DF", 30000 / 1001, "0", "fast"]]
print(json.dumps({
    "name": ARGS["name"],
    "modulesDir": ARGS["modulesDir"],
    "numbers": [as_number(v) for v in ["25", "29.97 DF", 24, True, None, "", "fast"]],
    "rates": [[r.numerator, r.denominator] if r else None for r in rates],
}))
)");
        const auto result = CoroTest::await(ResolveScript::run(script, {{QStringLiteral("name"), name}}));
        QVERIFY(result && result->started);
        QVERIFY2(result->exitCode == 0, result->standardError.constData());
        const QJsonObject answer = QJsonDocument::fromJson(result->standardOutput).object();
        QCOMPARE(answer["name"].toString(), name);
        QCOMPARE(answer["modulesDir"].toString(), Tools::resolveModulesDir());
        QCOMPARE(answer["numbers"].toArray(), (QJsonArray{25.0, 29.97, 24.0, QJsonValue(), QJsonValue(), QJsonValue(),
                                                           QJsonValue()}));
        // Rates as Resolve counts them: the NTSC rates exactly, whatever way they are written.
        QCOMPARE(answer["rates"].toArray(),
                 (QJsonArray{QJsonArray{30000, 1001}, QJsonArray{24000, 1001}, QJsonArray{25, 1}, QJsonArray{60000, 1001},
                             QJsonArray{30000, 1001}, QJsonValue(), QJsonValue()}));
    }

    void shippedScriptsAreResources()
    {
        QVERIFY(ResolveScript::source(":/platform/scripts/orelo_resolve.py").contains("def find_timeline"));
        QVERIFY(ResolveScript::source(":/no/such/script.py").isEmpty());
    }
};

ORELO_TEST_MAIN(TestResolveScript)
#include "tst_resolvescript.moc"
