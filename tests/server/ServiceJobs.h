/*
 * Takes a job through authorized HTTP calls and builds the canned JSON replies for the model side.
 * start() uploads and then starts the job, and the id it returns is what status() asks about;
 * credits() reads the account's balance with the same token. Their replies go through jsonOf(), so
 * a failed request shows up as missing keys rather than as an error. heard() and story() touch no
 * client: they only build responses for a fake server to give.
 */
#pragma once
// Cloud jobs as the application runs them, over plain HTTP: upload, start, ask for the state;
// and the answers loopback stand-ins for the transcription and Messages endpoints give.

#include "FakeHttpServer.h"
#include "HttpClient.h"
#include "ServiceAccounts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace ServiceJobs {

inline const QString transcriptions = QStringLiteral("/v1/audio/transcriptions");
inline const QString messages = QStringLiteral("/v1/messages");

// The HTTP status is not looked at. A body that is not JSON, or whose top level is an array, gives
// an empty object, so lookups in it fall back to their defaults.
inline QJsonObject jsonOf(const HttpClient::Answer& answer)
{
    return QJsonDocument::fromJson(answer.body).object();
}

// Uploads `data` and starts a job on it at `base` (the service or its proxy); the job's id or empty.
inline QString start(HttpClient& client, const QString& base, const QString& token, const QByteArray& data)
{
    const auto [type, body] = ServiceAccounts::multipart("file", "take.wav", data);
    const auto uploaded = client.send("POST", base + QStringLiteral("/api/v1/upload"), body,
                                      ServiceAccounts::bearer(token) + HttpClient::Headers{{"Content-Type", type}});
    const QString jobId = jsonOf(uploaded).value(QStringLiteral("jobId")).toString();
    // Without an id there is nothing to process, so the second request is not sent.
    if (jobId.isEmpty())
        return {};
    const auto started = client.send("POST", base + QStringLiteral("/api/v1/process"),
                                     QJsonDocument(QJsonObject{{"jobId", jobId}, {"mode", "Story Mine"}}).toJson(),
                                     ServiceAccounts::bearer(token)
                                         + HttpClient::Headers{{"Content-Type", "application/json"}});
    // Only 200 counts as started: a 202 would give an empty id although the upload went through.
    return started.status == 200 ? jobId : QString();
}

inline QJsonObject status(HttpClient& client, const QString& base, const QString& token, const QString& jobId)
{
    return jsonOf(client.get(base + QStringLiteral("/api/v1/jobs/") + jobId, ServiceAccounts::bearer(token)));
}

// -1 when the reply has no whole number under "credits", which keeps a failed request apart from a
// balance of 0.
inline qint64 credits(HttpClient& client, const QString& base, const QString& token)
{
    return jsonOf(client.get(base + QStringLiteral("/api/v1/me"), ServiceAccounts::bearer(token)))
        .value(QStringLiteral("credits"))
        .toInteger(-1);
}

// What the transcription endpoint hears in `seconds` of speech.
inline FakeHttpServer::Response heard(const QString& text, double seconds, int delayMs = 0)
{
    FakeHttpServer::Response r = FakeHttpServer::json(QJsonObject{
        {"text", text},
        {"language", "english"},
        {"segments", QJsonArray{QJsonObject{{"start", 0.0}, {"end", seconds}, {"text", text}}}}});
    r.delayMs = delayMs;
    return r;
}

// The Messages endpoint's story of one moment.
inline FakeHttpServer::Response story(const QString& text, double seconds, int delayMs = 0)
{
    // The act below refers to this moment by its index, 0, so the two must change together.
    const QJsonObject moment{{"index", 0},           {"startTime", 0.0}, {"endTime", seconds}, {"sourceClip", "source"},
                             {"transcript", text},   {"translation", text}, {"chapter", "The River"}};
    const QJsonObject story{
        {"segments", QJsonArray{moment}},
        {"structure", QJsonObject{{"acts", QJsonArray{QJsonObject{{"name", "Morning"}, {"segments", QJsonArray{0}}}}},
                                  {"totalDuration", seconds}}},
        {"subtitles", QJsonArray{}},
        {"estimatedDuration", seconds}};
    // The story travels as fenced text inside the outer JSON, so a reader has to parse the outer
    // object, strip the fence and parse again.
    const QString answer = QStringLiteral("```json\n") + QString::fromUtf8(QJsonDocument(story).toJson()) + QStringLiteral("\n```");
    FakeHttpServer::Response r = FakeHttpServer::json(QJsonObject{
        {"id", "msg_1"},
        {"type", "message"},
        {"role", "assistant"},
        {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", answer}}}},
        {"stop_reason", "end_turn"}});
    r.delayMs = delayMs;
    return r;
}

} // namespace ServiceJobs
