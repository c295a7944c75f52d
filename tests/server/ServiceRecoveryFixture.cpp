/*
 * Prepares what the recovery tests share: initTestCase(), which Qt Test runs before the test
 * functions, keeps the speech recording in memory and writes the key files that serviceArguments()
 * names.
 */
#include "ServiceRecoveryFixture.h"

#include <QFile>
#include <QJsonObject>
#include <QTest>

FakeHttpServer::Response refusal(const QByteArray& key, int status)
{
    return FakeHttpServer::json(
        QJsonObject{{"error", QJsonObject{{"message", "Incorrect API key provided: " + QString::fromLatin1(key)},
                                          {"type", "invalid_request_error"}}}},
        status);
}

QStringList ServiceRecoveryFixture::serviceArguments(const FakeHttpServer& models) const
{
    // Both endpoints get the same base URL, so one fake server answers for both models.
    return {"--openai-key-file", m_dir.filePath("openai.key"), "--anthropic-key-file", m_dir.filePath("anthropic.key"),
            "--openai-url", models.baseUrl(), "--anthropic-url", models.baseUrl()};
}

void ServiceRecoveryFixture::initTestCase()
{
    const auto speech = MediaFixtures::speech(m_dir.path(), m_text, 16000, QStringLiteral("take.wav"));
    QVERIFY2(speech, qPrintable(speech.error));
    QFile file(speech.path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    m_speech = file.readAll();
    for (const auto& [name, key] : {std::pair{"openai.key", kOpenAIKey}, std::pair{"anthropic.key", kAnthropicKey}}) {
        QFile out(m_dir.filePath(QString::fromLatin1(name)));
        // A short write fails here too; `out` closes at the end of each pass, which flushes the
        // key to disk.
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(key) == key.size());
    }
}
