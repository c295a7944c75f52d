#include "TestMain.h"

#include "pipeline/ModelExchange.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

class TestModelExchange : public QObject {
    Q_OBJECT
private slots:
    void requestBodyIsCompact()
    {
        const QByteArray body = ModelExchange::requestBody(QStringLiteral("line one\n\"two\" 🔊"));
        QVERIFY(!body.contains('\n'));
        QVERIFY(!body.contains(": "));
        const QJsonObject o = QJsonDocument::fromJson(body).object();
        QCOMPARE(o.keys(), (QStringList{"max_tokens", "messages", "model"}));
        QCOMPARE(o.value("model").toString(), QStringLiteral("claude-sonnet-4-20250514"));
        QVERIFY(body.contains("\"max_tokens\":8000"));
        const QJsonArray messages = o.value("messages").toArray();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.at(0).toObject().keys(), (QStringList{"content", "role"}));
        QCOMPARE(messages.at(0).toObject().value("role").toString(), QStringLiteral("user"));
        QCOMPARE(messages.at(0).toObject().value("content").toString(), QStringLiteral("line one\n\"two\" 🔊"));
    }

    void answerText_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected"); // "<none>" for no answer
        QTest::addRow("one text block") << QByteArray(R"({"content":[{"type":"text","text":"hi"}]})") << "hi";
        QTest::addRow("text block second")
            << QByteArray(R"({"content":[{"type":"tool_use","text":"no"},{"type":"text","text":"yes"}],"id":"m"})")
            << "yes";
        QTest::addRow("empty content") << QByteArray(R"({"content":[]})") << "<none>";
        QTest::addRow("not json") << QByteArray("<html>busy</html>") << "<none>";
        QTest::addRow("array top") << QByteArray(R"([{"type":"text","text":"hi"}])") << "<none>";
        QTest::addRow("element not an object") << QByteArray(R"({"content":[1,{"type":"text","text":"hi"}]})")
                                               << "<none>";
        QTest::addRow("text not a string") << QByteArray(R"({"content":[{"type":"text","text":5}]})") << "<none>";
        QTest::addRow("no content") << QByteArray(R"({"type":"error"})") << "<none>";
    }
    void answerText()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QCOMPARE(ModelExchange::answerText(body).value_or(QStringLiteral("<none>")), expected);
    }

    void cleanAnswer_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::addRow("bare") << "  {\"a\":1}\n" << "{\"a\":1}";
        QTest::addRow("fence with language") << "```json\n{\"a\":1}\n```" << "{\"a\":1}";
        QTest::addRow("no closing fence") << "```\n{\"a\":1}" << "{\"a\":1}";
        QTest::addRow("two closing fences") << "```json\n{\"a\":1}\n```\n  ```  " << "{\"a\":1}";
        QTest::addRow("prose around") << "Here you go: {\"a\":{\"b\":2}} hope it helps" << "{\"a\":{\"b\":2}}";
        QTest::addRow("prose then fence") << "Sure!\n```json\n{\"a\":1}\n```" << "{\"a\":1}";
        QTest::addRow("no brace") << "```\nno json here\n```" << "no json here";
        // The last "}" before the first "{": no span, the text stays and fails to decode later.
        QTest::addRow("braces reversed") << "} oops {" << "} oops {";
        QTest::addRow("only a fence") << "```" << "";
    }
    void cleanAnswer()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(ModelExchange::cleanAnswer(text), expected);
    }

    void bodyPreview()
    {
        const QByteArray emoji = QString(QStringLiteral("🔊")).repeated(400).toUtf8();
        QCOMPARE(ModelExchange::bodyPreview(emoji, 300, "unknown"), QString(QStringLiteral("🔊")).repeated(300));
        QCOMPARE(ModelExchange::bodyPreview("short", 300, "unknown"), QStringLiteral("short"));
        QCOMPARE(ModelExchange::bodyPreview("\xff\xfe bad", 300, "unknown"), QStringLiteral("unknown"));
    }

    void keyStatusLines_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("lines");
        QTest::addRow("long key") << "sk-ant-api03-abcdefghijklmnopqrstuvwxyz0123456789"
                                  << QStringList{"🔑 API key found (sk-ant-api03...)|dim"};
        QTest::addRow("short key") << "sk-short-secret"
                                   << QStringList{"🔑 API key found (hidden)|dim"};
        QTest::addRow("39 characters") << QString(39, QLatin1Char('k'))
                                       << QStringList{"🔑 API key found (hidden)|dim"};
        QTest::addRow("empty") << ""
                               << QStringList{"⚠️ API key is EMPTY — checked env, ~/.config/anthropic/api_key, ~/.zshrc|accent",
                                              "  Home dir: /home/editor|dim",
                                              "  Fix: echo $ANTHROPIC_API_KEY > ~/.config/anthropic/api_key|dim"};
    }
    void keyStatusLines()
    {
        QFETCH(QString, key);
        QFETCH(QStringList, lines);
        QStringList got;
        for (const auto& [text, kind] : ModelExchange::keyStatusLines(key, QStringLiteral("/home/editor")))
            got << text + QLatin1Char('|') + rawValue(kind);
        QCOMPARE(got, lines);
    }
};

ORELO_TEST_MAIN(TestModelExchange)
#include "tst_modelexchange.moc"
