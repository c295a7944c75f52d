#pragma once

#include "AudioChunk.h"
#include "DecodeSegments.h"
#include "EnergyProfile.h"
#include "Loudness.h"
#include "WavFiles.h"

#include "models/FileIdentity.h"
#include "models/MediaAxis.h"
#include "models/MediaModels.h"
#include "models/ModelEnums.h"
#include "platform/ChildProcess.h"
#include "platform/Failable.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QPointer>
#include <QProcess>
#include <QPromise>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

// Media ingest: probing, extraction of every file onto one 16 kHz mono axis, chunks for the
// transcriber, the louder channel and the loudness samples of the energy stage. The pipeline owns
// one and hands each call a Session bound to the run that makes it.
//
// A call tests session.stale() after every await and, when it is true, returns without touching
// the object: the pipeline that owns it may be gone.
class MediaIngest {
public:
    // One run's hold on the pipeline.
    struct Session {
        std::function<bool()> stale;                          // the run ended, or the pipeline is gone
        std::function<ChildProcess::Options()> childOptions; // ties a child to the run: its end stops it
        std::function<void(const QString& text, LogKind kind)> log;
    };
    // A session of no run: never stale, its children stopped by nothing, its lines dropped.
    [[nodiscard]] static Session detached();

    using AudioChunk = ::AudioChunk;
    // Every WAV extracted or cut for the transcriber: 16-bit mono at this rate.
    static constexpr int sampleRate = TranscriptAudio::sampleRate;
    static constexpr double chunkSeconds = AudioChunk::seconds;

    // What a probe saw of a file's audio: what the louder-channel choice asks of it, and the
    // most channels any of its audio streams has.
    struct AudioStreams {
        Loudness::ChannelProbe choice;
        int maxChannels = 0;
        double duration = 0; // as the probe read it; 0 when it could not
        // The louder channel a run chose of this file ("" for neither), kept with its probe so a
        // later run of the unchanged file need not read it again.
        std::optional<QString> louderChannel;
        // Each sound stream's own length, in the file's order: 0 where the probe read none, or only
        // a guess (a VBR MP3's). Several streams: the one that holds the talk is heard.
        QList<double> soundLengths;
        // Of several, the one a run found to hold the talk, kept with the probe so a later run of
        // the unchanged file hears the same one without reading them again.
        std::optional<int> talkStream;
        // Each sound stream's own start on the file's clock (ProbeResult::soundStart is the
        // first's), in the file's order; empty when the probe was kept before they were read.
        QList<double> soundStarts;
    };
    // A probe and, when it failed, its reason (toolFailure(), or that no stream of sound or
    // picture was found). A failed probe has no result.
    struct Probe {
        std::optional<ProbeResult> result;
        QString failure;
        AudioStreams streams;
        bool unanswered = false; // ffprobe was stopped at probeLimit()
        // The file as it was when the probe began to read it: a file changed since is no longer
        // what the probe describes. Empty (no path) when not taken.
        FileStamp seen;
    };

    // ---- probing ----
    // `options` ties the child to a run, or not (the setup page probes outside any run). A file
    // that does not answer within probeLimit() (a stalled network mount, a FIFO) fails its probe.
    [[nodiscard]] static QCoro::Task<Probe> probe(QString path, ChildProcess::Options options);
    // The same, and a probe that succeeded goes into the probe cache (on a thread of its own,
    // beside what the cache holds): a run of the file, unchanged since, starts no ffprobe for it.
    [[nodiscard]] static QCoro::Task<Probe> probeAndKeep(QString path, ChildProcess::Options options);
    [[nodiscard]] static std::chrono::milliseconds probeLimit();
    static void setProbeLimit(std::chrono::milliseconds limit);
    // A file long enough for two pieces of `shortest` seconds is decoded in pieces side by side,
    // up to `width` of them at once (0: as the processors allow), when processors sit idle for them.
    struct PieceRule {
        qint64 shortest = DecodeSegments::shortestPiece;
        int width = 0;
    };
    [[nodiscard]] static PieceRule pieceRule();
    static void setPieceRule(PieceRule rule);
    [[nodiscard]] static std::optional<ProbeResult> parseProbeOutput(const QString& path, const QString& output);
    // "m:ss" of the whole seconds, truncated; minutes grow past 59. The one "m:ss" every page shows.
    [[nodiscard]] static QString formatDuration(double seconds);
    [[nodiscard]] static QString probeCachePath(); // <cache>/probe_results.json
    // With each file's `streams` where given: a later run of the same files takes its probe from
    // the cache instead of starting ffprobe again. A file given with the stamp its probe `seen`
    // and changed since keeps no entry: the probe is of other bytes than the stamp would say.
    // Fails with a line for the run's log.
    static Failable<> saveProbeCache(const QMap<QString, ProbeResult>& results, const QMap<QString, AudioStreams>& streams = {},
                                     const QMap<QString, FileStamp>& seen = {});
    // The probe cache as saveProbeCache() wrote it, the entries that still match their files;
    // empty when missing or unreadable. With `paths`, only those files' entries (each checked
    // against its file), so a large cache costs no look at every file it names.
    [[nodiscard]] static QMap<QString, ProbeResult> readProbeCache();
    [[nodiscard]] static QMap<QString, ProbeResult> readProbeCache(const std::optional<QStringList>& paths);
    // Both on a thread of their own: the cache may hold many thousands of files.
    [[nodiscard]] static QCoro::Task<QMap<QString, ProbeResult>> loadProbeCache(QStringList paths);
    [[nodiscard]] static QCoro::Task<Failable<>> storeProbeCache(QMap<QString, ProbeResult> results,
                                                                 QMap<QString, AudioStreams> streams = {},
                                                                 QMap<QString, FileStamp> seen = {});
    // The probes the cache holds of these files, under their paths, as a probe of each file now
    // would give them: only entries that still match their files and that kept their streams.
    // Read on a thread of its own.
    [[nodiscard]] static QCoro::Task<QMap<QString, Probe>> loadCachedProbes(QStringList paths);
    // How many sound streams the probe cache holds of each of these files as it is now; a file
    // whose entry is missing, stale or kept before the streams were counted is left out.
    [[nodiscard]] static QMap<QString, qsizetype> cachedSoundStreams(const QStringList& paths);
    // Keeps the louder channel chosen of a file as it was when it was read (`stamp`) in the
    // file's probe cache entry, when the entry and the file are both still that.
    // (A channel of the layout's index form, 0 left and 1 right, is filterOfChannel()'s.)
    static void saveChannelChoice(const FileStamp& stamp, const QString& channel);
    [[nodiscard]] static QCoro::Task<void> storeChannelChoice(FileStamp stamp, QString channel);
    // The filter that keeps a layout's channel (nullopt: the channels mixed, "") and back.
    [[nodiscard]] static QString filterOfChannel(const std::optional<int>& channel);
    [[nodiscard]] static std::optional<int> channelOfFilter(const QString& filter);
    // The same for the sound stream found to hold the talk of a file with several; by path.
    static void saveTalkStream(const FileStamp& stamp, int stream);
    [[nodiscard]] static QCoro::Task<void> storeTalkStreams(QMap<QString, std::pair<FileStamp, int>> streams);
    // A probe already known, as the task a probe would be.
    [[nodiscard]] static QCoro::Task<Probe> known(Probe probe);

    // The last line a failed ffmpeg or ffprobe wrote to its error output (the start failure when
    // it could not start), without the "<argument>: " the tools put before a file's own errors;
    // empty when the child succeeded.
    [[nodiscard]] static QString toolFailure(const ProcessResult& result, const QString& argument);
    // A media path as an ffmpeg/ffprobe file argument: a path that is not absolute is marked as a
    // file ("file:" + path), so a name beginning with "-" or looking like "proto:…" is never read as
    // an option or a protocol. Absolute paths pass unchanged.
    [[nodiscard]] static QString mediaArgument(const QString& path);

    // ---- what this run's probe saw ----
    // The extraction reads the loudness samples in the same decode as the transcript audio, from
    // what the probe saw.
    void rememberProbe(const QString& path, const Probe& probe);
    // The run's files are extracted next: each starts decoding, with everything the extraction
    // asks of its decode, as soon as its probe is remembered, and an extraction of the same files
    // takes these decodes over. Those no extraction takes over end with the run or at the next
    // forgetProbes().
    void startDecodes(const QStringList& paths, Session session);
    void forgetProbes();

    // ---- extraction and chunks ----
    // Decodes every file to 16 kHz mono and joins them in list order into extractedAudioPath(),
    // recording the layout beside it, with the sound stream, its start and the louder channel
    // heard of each file. What a file holds is taken from `probed` (this run's probe), the
    // `recorded` layout (the mine's, else the cached transcript's), or the probe cache; a file
    // known to have no audio contributes nothing and gets a "⚠" line. Where `recorded` names the
    // stream and channel a file was heard from, those are heard again, never chosen anew. The
    // path, or nullopt (then failure() says why, when a tool did).
    [[nodiscard]] QCoro::Task<std::optional<QString>> extract(QStringList mediaPaths, QMap<QString, ProbeResult> probed,
                                                              std::optional<MediaAxis> recorded, Session session);
    [[nodiscard]] const QString& failure() const { return m_failure; }
    // What the last extraction heard: each file's identity taken across its decode (the file
    // unchanged from the decode's start until its fingerprint was read), with the probe of that
    // same state, in the extraction's order; and the layout of the audio made from them. A file
    // found written to while it was read is decoded again, once, then refused. Nothing when the
    // last extraction failed.
    struct Heard {
        MediaAxis layout;
        QList<FileIdentity> files;
        QMap<QString, ProbeResult> reprobed; // files that had changed since the run's probe of them
        // The sound stream each file with several was heard from, counted among its sound streams.
        QMap<QString, int> streams;
        // What the page says of the sound heard: a stream heard instead of the first, a file
        // silent throughout. One line each, in the extraction's order.
        QStringList notes;
    };
    [[nodiscard]] const std::optional<Heard>& heard() const { return m_heard; }
    // Cuts into chunkSeconds chunks in chunksFolder(); audio of up to that length (or of unknown
    // length) is one chunk: the file itself at offset 0.
    [[nodiscard]] static QCoro::Task<QList<AudioChunk>> chunk(QString path, Session session);
    // The samples from `start` to `end` seconds of our own extraction's WAV (`source`) as a WAV of
    // their own at `output`, cut in place; false when `source` is no such WAV, the span holds no
    // sample of it or the cut cannot be written (then `why`, when given, says why).
    [[nodiscard]] static bool cutSpan(const QString& source, double start, double end, const QString& output,
                                      QString* why = nullptr);
    // The length of a file's sound as an extraction hears it: the same decode, its samples
    // counted (a container's length is not it: sound may start late or end early, and a VBR MP3's
    // length is a guess). Nullopt when it cannot be decoded or the run ended.
    // Of a file with several sound streams, `stream` (counted among them); without it, the one
    // an extraction of the file would hear.
    [[nodiscard]] static QCoro::Task<std::optional<double>> heardLength(QString path, Session session,
                                                                        std::optional<int> stream = std::nullopt);
    [[nodiscard]] static QString extractedAudioPath();  // <cache>/extracted_audio.wav
    [[nodiscard]] static QString extractedLayoutPath(); // <cache>/extracted_audio_layout.json
    [[nodiscard]] static QString chunksFolder();        // <cache>/chunks
    // The layout recorded by the last extraction, when there is one.
    [[nodiscard]] static std::optional<MediaAxis> extractedAxis();

    // ---- loudness ----
    // The loudness of each line on `axis`, of the sound stream and channel the axis says each file
    // was heard from (a layout that does not say: as an extraction would hear it), reusing the
    // samples the extraction read of the same files. A file `notHeard` names (changed since it
    // was heard) or that is gone is not measured. Nullopt when the run ended.
    [[nodiscard]] QCoro::Task<std::optional<EnergyProfile>> lineEnergy(
        MediaAxis axis, QList<TimeSpan> lines, Session session,
        std::function<std::optional<QString>(const QString& path)> notHeard = nullptr);
    [[nodiscard]] static QCoro::Task<QString> detectPrimaryChannel(QString path, Session session);

private:
    // A media file as it was when it was read, so a later stage can tell it is untouched.
    using MediaStamp = FileStamp;
    // Each file's 1000-per-second samples that the extraction read with `channelFilter`.
    struct ReadLevels {
        MediaStamp media;
        QString channelFilter;
        std::shared_ptr<const Loudness::Samples> samples;
    };
    // The loudness samples of one file with the run's channel choice: a two-channel file's chosen
    // channel as a further output of its decode; the mix, or a one-channel file's channel,
    // stepped down from its 16 kHz audio; silence for the right channel a one-channel file lacks.
    struct LevelRequest {
        enum Kind { OwnOutput, SteppedDown, Silence } kind = SteppedDown;
        QString channelFilter; // of OwnOutput
    };
    // What one decode yields beside the transcript audio: the chosen channel's loudness samples
    // as an output of their own, the louder-channel readings of a file whose choice is not known
    // yet (the reading points' start texts), and the audio stepped down to loudness samples.
    struct Extras {
        std::optional<QString> channelFilter;
        QStringList windows;
        bool stepDown = false;
    };
    // One file of an extraction and what its decode asks: the stem of its work files, whether it
    // is known to have sound, what this run's probe saw of its sound streams, its pieces (none:
    // whole) and what the decode yields beside the audio.
    struct FileDecode {
        QString path;
        QString name;
        std::optional<bool> hasAudio;
        std::optional<AudioStreams> streams;
        QList<DecodeSegments::Piece> pieces;
        Extras extras;
        std::optional<int> heardStream; // the stream the mine heard of it: heard again, not chosen
    };
    // One file of an extraction: decoded to 16 kHz mono into `part`, and with its Extras.
    struct DecodedPart {
        enum State { Failed, Skipped, Done } state = Failed;
        QString part;
        std::optional<int> stream; // the sound stream decoded, of a file that has several
        bool streamFound = false;  // and it was found to hold the talk (else the first, unread)
        double length = 0;
        WavFiles::Data data; // where the samples lie in `part`
        MediaStamp media;
        std::optional<Loudness::Samples> levels;  // of Extras::channelFilter
        std::optional<Loudness::Samples> stepped; // of Extras::stepDown
        std::optional<Loudness::ChannelReadings> readings; // of Extras::windows
        QString failure; // why a Failed file failed, "<file name>: <reason>"
    };
    // Stops one child of a session early, without ending the session's run.
    struct EarlyStop {
        bool stopped = false;
        QList<QPointer<QProcess>> children;
        void now();
    };
    // A decode begun as soon as the file's probe came back.
    struct Ahead {
        std::shared_ptr<EarlyStop> stop;
        QCoro::Task<DecodedPart> decode;
    };
    // What an extraction knows of a file before it hears it.
    struct FileJob {
        FileDecode decode;
        QString again;                       // the stem of a second decode, when the file changed during the first
        std::optional<ProbeResult> probe;    // this run's, else the probe cache's
        std::optional<MediaStamp> probedAs;  // the state this run's probe read; nothing when it did not probe it
        std::optional<double> soundStart;    // where its sound begins on its clock, when known
        std::shared_ptr<Ahead> ahead;        // its decode begun with the probe
        std::shared_ptr<QTemporaryDir> aheadFolder; // where that decode writes, kept while the job is
    };
    // One file as it was heard: decoded, its identity taken across the decode, the lines the page
    // is told of it, in the extraction's order; or why it could not be heard.
    struct HeardFile {
        DecodedPart decoded;
        FileIdentity identity;
        std::optional<ProbeResult> reprobed; // the file had changed since the run's probe of it
        std::optional<double> soundStart;
        QList<std::pair<QString, LogKind>> notes;
        QStringList said; // those of the notes the page shows too
        std::optional<QString> failure;
    };
    // The early decodes take turns, as many at once as an extraction's own decodes: a file whose
    // probe comes back while all are taken waits for one to end.
    struct Turns {
        int free = 0;
        std::deque<std::shared_ptr<QPromise<void>>> waiting;
        void pass();
    };
    struct EarlyDecodes {
        QStringList paths;
        std::shared_ptr<QTemporaryDir> work;
        std::map<qsizetype, std::shared_ptr<Ahead>> files; // by position in paths
        Session session;
        std::shared_ptr<Turns> turns;
    };
    // The pieces of a file of `duration` seconds, the first of `toStart` files whose decodes
    // start now, one after another; none when the processors are busy.
    [[nodiscard]] static QList<DecodeSegments::Piece> piecesOf(double duration, qsizetype toStart);
    void dropEarlyDecodes();
    // The decodes begun with the probes of these files, given to their jobs; the rest stopped.
    void takeOverEarlyDecodes(const QStringList& mediaPaths, QList<FileJob>& jobs);
    [[nodiscard]] static Session stoppable(Session session, std::shared_ptr<EarlyStop> stop);
    [[nodiscard]] static std::optional<LevelRequest> levelRequest(const std::optional<AudioStreams>& streams,
                                                                  const std::optional<QString>& channel);
    // What the decode of a file with `streams` yields beside its audio, with its louder channel
    // `known` (nullopt: still to be read from this decode).
    [[nodiscard]] static Extras extrasOf(const std::optional<AudioStreams>& streams, const std::optional<QString>& known);
    // One file of an extraction heard whole: its decode, its identity from one look at the file
    // (probed again, and decoded again once, when it changed meanwhile), where its sound starts,
    // its length against the probe's, and whether it holds any sound at all.
    [[nodiscard]] static QCoro::Task<HeardFile> hearFile(Session session, FileJob job);
    // The extraction's audio and layout made of the files heard, in order; the path, or nullopt.
    // `known` holds each file's louder channel as it was known before its decode.
    [[nodiscard]] QCoro::Task<std::optional<QString>> keepHeard(Session session, QStringList mediaPaths,
                                                                QList<HeardFile> files, QList<std::optional<AudioStreams>> streams,
                                                                QList<std::optional<QString>> known, QString workPath);
    // What keepHeard() keeps, a job each: what the mine keeps of the files and where each lies in
    // the audio; the decoded parts joined into extractedAudioPath(); each file's louder channel,
    // from its own decode's readings when not known; the layout written beside the audio; the
    // streams chosen kept with the files' probes; the loudness samples the decodes yielded.
    [[nodiscard]] static Heard heardOf(const QStringList& mediaPaths, const QList<HeardFile>& files,
                                       const QList<std::optional<AudioStreams>>& streams, const QList<std::optional<QString>>& channels);
    [[nodiscard]] QCoro::Task<bool> joinParts(Session session, QList<HeardFile> files, QString workPath);
    [[nodiscard]] QCoro::Task<std::optional<QList<std::optional<QString>>>> chooseChannels(
        Session session, QStringList mediaPaths, QList<HeardFile> files, QList<std::optional<AudioStreams>> streams,
        QList<std::optional<QString>> known);
    [[nodiscard]] bool writeLayout(const Heard& heard);
    [[nodiscard]] QCoro::Task<bool> keepStreams(Session session, QStringList mediaPaths, QList<HeardFile> files,
                                                QList<std::optional<AudioStreams>> streams);
    void keepLevels(QList<HeardFile>& files, const QList<std::optional<AudioStreams>>& streams,
                    const QList<std::optional<QString>>& channels, const QList<std::optional<QString>>& known);
    // A file whose heard stream is silent throughout, with other streams: the first of them that
    // is not, decoded into `file` in its place. False when none is.
    [[nodiscard]] static QCoro::Task<bool> hearAnotherStream(Session session, FileJob job, AudioStreams streams, HeardFile& file);
    // One file of an extraction: the decode begun with its probe (`ahead`) when it ran to its
    // end, else in pieces when they are given and hold, else whole; then its audio stepped down
    // when asked. Of a file with several sound streams, the one that holds the talk.
    [[nodiscard]] static QCoro::Task<DecodedPart> decodeFile(Session session, FileDecode file,
                                                             std::shared_ptr<Ahead> ahead = nullptr);
    // decodeFile() once `turns` give it a turn.
    [[nodiscard]] static QCoro::Task<DecodedPart> decodeInTurn(std::shared_ptr<Turns> turns, Session session, FileDecode file);
    // Which of a file's several sound streams is heard: each stream's level over the whole file,
    // and the louder by the rule of the louder channel; the first when none is clearly louder
    // (`found` false when they could not be read). Nullopt when the run ended.
    struct StreamChoice {
        int stream = 0;
        bool found = false;
    };
    [[nodiscard]] static QCoro::Task<std::optional<StreamChoice>> chooseStream(Session session, QString path, AudioStreams streams);
    // Where the samples of a decoded part lie, and its length; Done once they are found.
    static bool takeSamples(DecodedPart& decoded);
    // The transcript audio of a long file decoded in `pieces` side by side and joined into
    // `name`.wav, with the extras of the same decodes; not Done when a piece failed or a seam did
    // not hold, and the file is then to be decoded whole.
    [[nodiscard]] static QCoro::Task<DecodedPart> decodePieces(Session session, QString path,
                                                               QList<DecodeSegments::Piece> pieces, QString name, Extras extras,
                                                               std::optional<int> stream);
    // The ffmpeg run of one whole file into `name`.wav, with the extras as further outputs.
    [[nodiscard]] static QCoro::Task<DecodedPart> decodePart(Session session, QString path, std::optional<bool> hasAudio,
                                                             QString name, Extras extras, std::optional<int> stream);
    // The readings of the window files, in the order of the reading points.
    [[nodiscard]] static Loudness::ChannelReadings readWindows(const QStringList& files);
    // The cache entries of `root` that still match their files (all, or those of `paths`).
    [[nodiscard]] static QMap<QString, ProbeResult> probesIn(const QJsonObject& root, const std::optional<QStringList>& paths);
    [[nodiscard]] std::optional<AudioStreams> probedStreams(const QString& path) const;
    // The state of the file this run's probe read; nothing when it did not probe it.
    [[nodiscard]] std::optional<MediaStamp> probedAs(const QString& path) const;
    [[nodiscard]] std::optional<QString> knownChannel(const QString& path) const;
    // The sound stream found to hold the talk of the file as it is now, of a file with several: by
    // this program's last extraction of it, else kept with its probe.
    [[nodiscard]] std::optional<int> knownStream(const QString& path) const;
    // The stream that holds the talk of each of the axis's files with several: known, else chosen now.
    [[nodiscard]] QCoro::Task<std::optional<QMap<QString, int>>> talkStreams(MediaAxis axis, Session session);
    [[nodiscard]] static Loudness::Runner runner(Session session);
    // A child of the session's run: its standard output kept only when asked for, its error output
    // kept for the reason of a failure when asked for. Not started once the run has ended.
    [[nodiscard]] static QCoro::Task<ProcessResult> runChild(Session session, QString program, QStringList arguments,
                                                             bool keepOutput, bool keepErrors);
    [[nodiscard]] static bool succeeded(const ProcessResult& run);
    [[nodiscard]] static QString outputText(const ProcessResult& run);

    QList<std::pair<MediaStamp, QString>> m_channelChoices; // each file's, chosen by this program's extractions
    std::optional<EarlyDecodes> m_earlyDecodes;
    QList<std::pair<MediaStamp, AudioStreams>> m_probed;
    QList<std::pair<MediaStamp, int>> m_talkStreams; // chosen by this program's extractions
    QMap<QString, QString> m_unanswered; // files whose probe got no answer, with its reason
    QList<ReadLevels> m_readLevels;
    QString m_failure;
    std::optional<Heard> m_heard;
};
