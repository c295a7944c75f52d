#pragma once

#include "SpokenInterviews.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>

#include <memory>

class FakeHttpServer;
class FakeResolve;

// What the wizard's view tests stand on: two spoken interviews made with espeak-ng and ffmpeg,
// loopback stand-ins for the transcription and Messages endpoints with a scripted story, the fake
// Resolve module, and saved mines on disk.
class WizardFixture : public QObject {
    Q_OBJECT
public:
    explicit WizardFixture(QObject* parent = nullptr);
    ~WizardFixture() override;

    // File URLs of the two interviews (made once), a text file and a file that is no media.
    Q_INVOKABLE QString river();
    Q_INVOKABLE QString laugh();
    Q_INVOKABLE QString textFile();
    Q_INVOKABLE QString brokenWav();

    // Empties the cache and projects folders; Resolve is not running; no server.
    Q_INVOKABLE void reset();
    // A fresh pair of services answering one run of river + laugh (or of river alone); the first
    // transcription answer comes `delayMs` late.
    Q_INVOKABLE void serveStory(int delayMs = 0, bool riverOnly = false);
    // "METHOD path" of every request so far, in order.
    Q_INVOKABLE QStringList requestLines() const;
    // A JSON field of a request body ("model"), or the multipart field's value.
    Q_INVOKABLE QString requestField(int index, const QString& name) const;
    Q_INVOKABLE bool requestBodyContains(int index, const QString& text) const;
    Q_INVOKABLE int answeredCount() const { return m_answered; }

    Q_INVOKABLE bool segmentsFileExists() const;
    Q_INVOKABLE bool projectExists(const QString& name) const;
    // A saved mine on disk.
    Q_INVOKABLE void saveProject(const QString& name, double createdAt, int resultSegments, double targetMinutes,
                                 const QString& presetId = {});

    Q_INVOKABLE void resolveRunning(const QString& projectName, const QStringList& timelines);
    Q_INVOKABLE void resolveStopped();

private:
    void makeMedia();

    QTemporaryDir m_media;
    SpokenInterviews::Media m_interviews;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<FakeResolve> m_resolve;
    int m_answered = 0;
};
