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
class FileSizeLimit;
class StandInPrograms;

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
    // A B-roll movie of three seconds without sound (made once).
    Q_INVOKABLE QString silentBroll();

    // While held, every Resolve script (python3 found on PATH) waits before it starts.
    Q_INVOKABLE void holdResolveScripts(bool hold);
    // Empties the cache and projects folders; Resolve is not running; no server.
    Q_INVOKABLE void reset();
    // A fresh pair of services answering one run of river + laugh (or of river alone); the first
    // transcription answer comes `delayMs` late.
    Q_INVOKABLE void serveStory(int delayMs = 0, bool riverOnly = false);
    // Services answering one run of river + laugh with a story of four moments, each with its own
    // word timings: the river's speech, the laugh's, then each again from its fifth word (chapters
    // "Morning" and "Laughter"). Returns the moments as {index, text, path}.
    Q_INVOKABLE QVariantList serveFourMoments();
    // Services answering one run of river + laugh with `count` moments taken in turn from the four
    // above (in acts of up to ten), and with `quietOne`, one more that begins in the river's
    // silence: long enough to keep, the loudness check drops it.
    Q_INVOKABLE void serveManyMoments(int count, bool quietOne);
    // From now on the laugh is a 29.97 fps drop-frame camera movie starting at 00:59:59;28, and the
    // Resolve of resolveWithInterviews() runs at that rate.
    Q_INVOKABLE void useDropFrameLaugh();
    // "METHOD path" of every request so far, in order.
    Q_INVOKABLE QStringList requestLines() const;
    // A JSON field of a request body ("model"), or the multipart field's value.
    Q_INVOKABLE QString requestField(int index, const QString& name) const;
    Q_INVOKABLE bool requestBodyContains(int index, const QString& text) const;
    Q_INVOKABLE int answeredCount() const { return m_answered; }

    Q_INVOKABLE bool segmentsFileExists() const;
    // The size of a file in the cache folder (-1 when there is none).
    Q_INVOKABLE qint64 cacheFileSize(const QString& name) const;
    // The full-disk model: no file grows past `bytes` until the limit is lifted (bytes < 0), or
    // the fixture is reset or goes.
    Q_INVOKABLE void limitFileSize(qint64 bytes);
    // Whether a saved project of that name is listed, and the folders of those listed.
    Q_INVOKABLE bool projectExists(const QString& name) const;
    Q_INVOKABLE QStringList projectFolders(const QString& name) const;
    // A saved mine on disk.
    Q_INVOKABLE void saveProject(const QString& name, double createdAt, int resultSegments, double targetMinutes,
                                 const QString& presetId = {});

    Q_INVOKABLE void resolveRunning(const QString& projectName, const QStringList& timelines);
    Q_INVOKABLE void resolveStopped();

    // Resolve running with both interviews in the media pool (25 fps, or 29.97 drop-frame after
    // useDropFrameLaugh()) and the timeline "Rough Cut", which uses two seconds of each.
    Q_INVOKABLE void resolveWithInterviews(const QString& projectName);
    // A Messages stand-in answering an audit of both interviews: three buried-gold moments (the
    // laugh, the river, a second of the river), one redundancy, one alternate take, two theme
    // gaps. With `cacheTranscript`, also the transcript cache a files run of both leaves.
    Q_INVOKABLE void serveAudit(bool cacheTranscript = true);
    // The segments file's entries (empty when there is none).
    Q_INVOKABLE QVariantList segmentsFile() const;
    // Names of the fake Resolve's timelines, and the items of a timeline's first audio track as
    // {path, start, end, leftOffset} (frames; start relative to the timeline's first frame).
    Q_INVOKABLE QStringList resolveTimelines() const;
    Q_INVOKABLE QVariantList resolveAudioItems(const QString& timeline) const;
    // The items of a timeline's subtitle track as {text, start, end} (frames from its first frame).
    Q_INVOKABLE QVariantList resolveCaptions(const QString& timeline) const;
    Q_INVOKABLE QString riverPath() { makeMedia(); return m_interviews.river; }
    Q_INVOKABLE QString laughPath() { makeMedia(); return m_interviews.laugh; }
    Q_INVOKABLE double riverLength() { makeMedia(); return m_interviews.riverLength; }

private:
    struct Moment {
        double start, end;
        QString text;
        QString chapter = {}; // none when empty
    };
    void makeMedia();
    // Both services for one run with `moments` as the story, in `acts` of {name, indices}.
    void serveMoments(int delayMs, bool riverOnly, const QList<Moment>& moments, const QJsonArray& acts);

    QTemporaryDir m_media;
    SpokenInterviews::Media m_interviews;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<FakeResolve> m_resolve;
    std::unique_ptr<StandInPrograms> m_standIns;
    std::unique_ptr<FileSizeLimit> m_fileSizeLimit;
    int m_answered = 0;
    bool m_dropFrame = false;
};
