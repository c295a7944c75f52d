/*
 * Runs real python processes through ChildProcess::run and checks what comes back: both output
 * streams, the exit code, the start error and the crash flag. Most slots go through runChild,
 * which waits for the coroutine and turns it into a plain ProcessResult. Each slot starts its own
 * processes and shares nothing with the others.
 */
#include "CoroTest.h"
#include "TestMain.h"

#include "platform/ChildProcess.h"
#include "platform/Json.h"
#include "platform/Paths.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// If await yields no value, the caller gets a default ProcessResult, so a lost run shows up in the
// checks on its fields and no empty optional is dereferenced.
ProcessResult runChild(const QString& program, const QStringList& args, ChildProcess::Options options = {})
{
    auto result = CoroTest::await(ChildProcess::run(program, args, std::move(options)));
    return result.value_or(ProcessResult{});
}

} // namespace

class TestChildProcess : public QObject {
    Q_OBJECT
private slots:
    // A generated script gets its values as data; whatever a name holds, it arrives unchanged,
    // both through the JSON argument and as an escaped literal in the source. One python run takes
    // the whole table (starting python is the slow part).
    void generatedScriptReceivesNamesIntact()
    {
        // The first entry of a row is the failure label, the second the value. In the "python
        // code" row an unescaped quote would end the literal early; the script then breaks or
        // exits with 3, and the exit code check below catches it.
        const QList<QPair<const char*, QString>> names = {
            {"double quote", "He said \"cut\""},
            {"single quote", "It's mine"},
            {"backslash", "C:\\media\\take\\n1"},
            {"line break", "first line\nsecond line"},
            {"all at once", "\"'\\\n\r\t end \\\""},
            {"triple quotes", "''' \"\"\" ''' "},
            {"python code", "\"); import os; os._exit(3); print(\""},
            {"format markers", "{name} %s %(x)d {{}}"},
            {"leading dash", "-c print(1)"},
            {"unicode", QString::fromUtf8("Café — 🎬 \u2028 take")},
            {"empty", ""},
        };
        QJsonArray data;
        QStringList literals;
        for (const auto& [what, name] : names) {
            data.append(name);
            // The quoted text is pasted as Python source, so its escapes must mean the same in
            // JSON and in Python.
            literals.append(QString::fromUtf8(Json::quoted(name)));
        }
        // One arg call does not scan the text it inserts, so the percent signs of the "format
        // markers" row survive.
        const QString script = QStringLiteral("import sys, json\n"
                                              "data = json.loads(sys.argv[1])\n"
                                              "literals = [%1]\n"
                                              "print(json.dumps([data, literals, len(sys.argv)]))\n")
                                   .arg(literals.join(QStringLiteral(",\n")));
        const ProcessResult result =
            runChild(Tools::python3(), ChildProcess::pythonScriptArguments(script, data));
        QVERIFY2(result.started, qPrintable(result.errorString));
        QVERIFY2(result.exitCode == 0, result.standardError.constData());
        const QJsonArray answer = QJsonDocument::fromJson(result.standardOutput).array();
        // sys.argv holds the script's own entry and the JSON text, so 2 shows that the data
        // arrived as exactly one argument.
        QCOMPARE(answer.at(2).toInt(), 2);
        for (qsizetype i = 0; i < names.size(); ++i) {
            const QString& name = names[i].second;
            QVERIFY2(answer.at(0).toArray().at(i).toString() == name, names[i].first);
            QVERIFY2(answer.at(1).toArray().at(i).toString() == name, names[i].first);
        }
    }

    void collectsBothStreamsAndTheExitCode()
    {
        // Far more than a pipe holds, on both streams at once.
        const QString script = "import sys\n"
                               "for i in range(20000):\n"
                               "    sys.stdout.write('out %05d ' % i + 'x' * 60 + '\\n')\n"
                               "    sys.stderr.write('err %05d\\n' % i)\n"
                               "sys.exit(7)\n";
        // Each stdout line is 71 bytes, about 1.4 MB in all. Reading one stream to its end before
        // the other would leave the child blocked on a full pipe.
        const ProcessResult result = runChild(Tools::python3(), {"-c", script});
        QVERIFY(result.started);
        QVERIFY(!result.crashed);
        QCOMPARE(result.exitCode, 7);
        QCOMPARE(result.standardOutput.count('\n'), 20000);
        // The last line must be whole: output still in the pipe when the child exits may not be
        // lost.
        QVERIFY(result.standardOutput.endsWith("out 19999 " + QByteArray(60, 'x') + "\n"));
        QCOMPARE(result.standardError.count('\n'), 20000);
    }

    void standardInputAndEnvironment()
    {
        ChildProcess::Options options;
        // The child's read() returns only at end of input, so this also needs stdin to be closed
        // after the text is written.
        options.standardInput = "from stdin\n";
        // Starts from the system's variables because the script reads HOME as well; with
        // PYTHONPATH alone that lookup would raise a KeyError.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PYTHONPATH"), QStringLiteral("/some/Modules folder"));
        options.environment = environment;
        const ProcessResult result = runChild(Tools::python3(),
                                              {"-c", "import sys, os\n"
                                                     "print(sys.stdin.read().strip())\n"
                                                     "print(os.environ['PYTHONPATH'])\n"
                                                     "print(os.environ['HOME'])\n"},
                                              options);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(QString::fromUtf8(result.standardOutput),
                 "from stdin\n/some/Modules folder\n" + QDir::homePath() + "\n");
    }

    void missingProgramAndCrash()
    {
        // A program that cannot start must be reported at once, not after a 30 s start time-out
        // (the limit here only guards against that wait).
        const auto missing =
            CoroTest::await(ChildProcess::run("/nonexistent/orelo-tool", {}), std::chrono::seconds(20));
        // Awaited without runChild, so running into the limit stays distinct from a result whose
        // started is false.
        QVERIFY(missing);
        QVERIFY(!missing->started);
        QVERIFY(!missing->errorString.isEmpty());
        // A bare name is looked up on PATH, a different way to fail than an absolute path that
        // does not exist.
        const auto notOnPath =
            CoroTest::await(ChildProcess::run("orelo-no-such-tool", {}), std::chrono::seconds(20));
        QVERIFY(notOnPath);
        QVERIFY(!notOnPath->started);

        // SIGKILL cannot be caught, so python ends without an exit code of its own: started stays
        // true, crashed is set and exitCode is -1.
        const ProcessResult crashed =
            runChild(Tools::python3(), {"-c", "import os, signal; os.kill(os.getpid(), signal.SIGKILL)"});
        QVERIFY(crashed.started);
        QVERIFY(crashed.crashed);
        QCOMPARE(crashed.exitCode, -1);
    }
};

ORELO_TEST_MAIN(TestChildProcess)
#include "tst_childprocess.moc"
