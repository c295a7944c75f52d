#pragma once

// The fixtures of the model and engine view tests: the QML module "OreloViewsTest".

#include "FakeHttpServer.h"
#include "MediaFixtures.h"
#include "TestSingletons.h"

#include "models/MiningModels.h"
#include "models/StyleModels.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtQml/qqmlregistration.h>

// Sample records for the model tests: a view reads them the way it reads the pipeline's
// published values, through gadget properties.
class ModelSamples : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(MiningResults results READ results CONSTANT)
    Q_PROPERTY(QVariantList presets READ presets CONSTANT)
    Q_PROPERTY(QVariantList sliderDefinitions READ sliderDefinitions CONSTANT)
public:
    [[nodiscard]] static MiningResults results()
    {
        MiningResults r;
        r.segments = {
            StorySegment{3, 125.5, 158.25, QStringLiteral("interview_a.mov"), QStringLiteral("We built it by hand."),
                         QStringLiteral("Wir haben es von Hand gebaut."), QStringLiteral("Origins")},
            StorySegment{7, 10, 20, QStringLiteral("b.wav"), QStringLiteral("Second"), QString(), std::nullopt},
        };
        r.structure = StoryStructure{{Act{QStringLiteral("Act I"), {0, 1}}}, 42.75};
        r.subtitles = {Subtitle{1, 2.5, QStringLiteral("Hello")}};
        r.estimatedDuration = 43;
        return r;
    }
    [[nodiscard]] static QVariantList presets() { return ModelVariant::list(STYLE_PRESETS); }
    [[nodiscard]] static QVariantList sliderDefinitions() { return ModelVariant::list(SLIDER_DEFINITIONS); }
};

// Loopback stand-ins for the transcription and Messages endpoints and a 12-second tone, so a view
// test can start a real run on dropped files: the endpoints hear one line, 1 s to 9 s, and the
// story is that line.
class EngineFakes : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString toneFile READ toneFile CONSTANT)
    Q_PROPERTY(QString spokenLine READ spokenLine CONSTANT)
    Q_PROPERTY(QString setUpError READ setUpError CONSTANT)
public:
    EngineFakes()
    {
        const auto tone = MediaFixtures::tone(m_media.path(), 12, -12);
        m_toneFile = tone.path;
        m_setUpError = tone.error;
        if (!m_server.isListening())
            m_setUpError += QStringLiteral(" no loopback server");
        qputenv("OPENAI_BASE_URL", m_server.baseUrl().toUtf8());
        qputenv("ANTHROPIC_BASE_URL", m_server.baseUrl().toUtf8());
        qputenv("OPENAI_API_KEY", "sk-test-openai-0123456789abcdefghijklmnopqrstuvwxyz");
        qputenv("ANTHROPIC_API_KEY", "sk-ant-test-0123456789abcdefghijklmnopqrstuvwxyz");

        // One answer serves both passes: the line for the transcript, its words for the word pass.
        QJsonArray words;
        double t = 0.2;
        for (const QString& word : spokenLine().split(QLatin1Char(' '))) {
            words.append(QJsonObject{{QStringLiteral("word"), word}, {QStringLiteral("start"), t},
                                     {QStringLiteral("end"), t + 0.4}});
            t += 0.5;
        }
        const QJsonObject line{{QStringLiteral("start"), 1.0}, {QStringLiteral("end"), 9.0},
                               {QStringLiteral("text"), spokenLine()}};
        m_server.setDefault("POST", QStringLiteral("/v1/audio/transcriptions"),
                            FakeHttpServer::json(QJsonObject{{QStringLiteral("text"), spokenLine()},
                                                             {QStringLiteral("language"), QStringLiteral("english")},
                                                             {QStringLiteral("segments"), QJsonArray{line}},
                                                             {QStringLiteral("words"), words}}));

        const QJsonObject segment{{QStringLiteral("index"), 0},
                                  {QStringLiteral("startTime"), 1.0},
                                  {QStringLiteral("endTime"), 9.0},
                                  {QStringLiteral("sourceClip"), QStringLiteral("tone.wav")},
                                  {QStringLiteral("transcript"), spokenLine()},
                                  {QStringLiteral("translation"), spokenLine()}};
        const QJsonObject story{
            {QStringLiteral("segments"), QJsonArray{segment}},
            {QStringLiteral("structure"),
             QJsonObject{{QStringLiteral("acts"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Dawn")},
                                                                          {QStringLiteral("segments"), QJsonArray{0}}}}},
                         {QStringLiteral("totalDuration"), 8.0}}},
            {QStringLiteral("subtitles"), QJsonArray{}},
            {QStringLiteral("estimatedDuration"), 8.0}};
        const QString text = QString::fromUtf8(QJsonDocument(story).toJson(QJsonDocument::Compact));
        m_server.setDefault(
            "POST", QStringLiteral("/v1/messages"),
            FakeHttpServer::json(QJsonObject{
                {QStringLiteral("type"), QStringLiteral("message")},
                {QStringLiteral("role"), QStringLiteral("assistant")},
                {QStringLiteral("content"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                                   {QStringLiteral("text"), text}}}}}));
    }

    [[nodiscard]] QString toneFile() const { return m_toneFile; }
    [[nodiscard]] static QString spokenLine() { return QStringLiteral("We carried the boats down before sunrise"); }
    [[nodiscard]] QString setUpError() const { return m_setUpError; }

private:
    QTemporaryDir m_media;
    FakeHttpServer m_server;
    QString m_toneFile;
    QString m_setUpError;
};

// The program's one EngineFakes, made as soon as the application is, before any test runs.
struct EngineFakesSingleton {
    Q_GADGET
    QML_FOREIGN(EngineFakes)
    QML_SINGLETON
    QML_NAMED_ELEMENT(EngineFakes)
public:
    static inline EngineFakes* object = nullptr;
    static EngineFakes* create(QQmlEngine*, QJSEngine*) { return sharedTestObject(object, "EngineFakes"); }
};
