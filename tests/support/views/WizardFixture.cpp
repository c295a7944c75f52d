/*
 * Plays the outside world for the wizard tests: spoken media files, a model service on a loopback
 * server, and a fake Resolve. Functions that need the interviews make them on first use and keep
 * them for the fixture's life. Both files share one time axis, the river from 0 and the laugh from
 * riverLength, and story, transcript and audit times are computed on it from the media's lengths.
 * Serving a story or an audit replaces m_server, so request indices and m_answered start again.
 * Other functions read back what the program sent, saved or built, and reset() drops the server,
 * the fake Resolve, the cache and the exports.
 */
#include "WizardFixture.h"

#include "FakeHttpServer.h"
#include "FakeResolve.h"
#include "MediaFixtures.h"
#include "SpokenInterviews.h"
#include "StandInPrograms.h"
#include "TestFiles.h"

#include "models/MediaAxis.h"
#include "models/SavedProject.h"
#include "models/TranscriptModels.h"
#include "pipeline/LocalPipeline.h"
#include "pipeline/ExportFolder.h"
#include "pipeline/ProjectStore.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

using namespace SpokenInterviews;

namespace {

// Every segment names the same clip, "source", so only its times tell whether it lies in the river
// or the laugh. The translation repeats the transcript.
QJsonObject storySegment(int index, double start, double end, const QString& text)
{
    return {{QStringLiteral("index"), index},     {QStringLiteral("startTime"), start},
            {QStringLiteral("endTime"), end},     {QStringLiteral("sourceClip"), QStringLiteral("source")},
            {QStringLiteral("transcript"), text}, {QStringLiteral("translation"), text}};
}

} // namespace

WizardFixture::WizardFixture(QObject* parent)
    : QObject(parent)
{
    useTestKeys();
}

WizardFixture::~WizardFixture() = default;

void WizardFixture::makeMedia()
{
    // A river path marks the media as made, so later calls cost nothing. This also keeps a laugh
    // that useDropFrameLaugh() has put in place.
    if (!m_interviews.river.isEmpty())
        return;
    m_interviews = SpokenInterviews::make(m_media.path());
    // Ends the test program, so callers can use the paths and lengths without checking them.
    if (!m_interviews)
        qFatal("media fixtures: %s", qPrintable(m_interviews.error));
}

QString WizardFixture::river()
{
    makeMedia();
    return QUrl::fromLocalFile(m_interviews.river).toString();
}

QString WizardFixture::laugh()
{
    makeMedia();
    return QUrl::fromLocalFile(m_interviews.laugh).toString();
}

QString WizardFixture::textFile()
{
    const QString path = m_media.filePath(QStringLiteral("notes.txt"));
    if (!TestFiles::tryWrite(path, "not media\n"))
        qWarning() << "Could not write" << path;
    return QUrl::fromLocalFile(path).toString();
}

// The name says audio but the content is plain text, so the file can only be turned down by trying
// to read it.
QString WizardFixture::brokenWav()
{
    const QString path = m_media.filePath(QStringLiteral("broken.wav"));
    if (!TestFiles::tryWrite(path, "this is no audio at all\n"))
        qWarning() << "Could not write" << path;
    return QUrl::fromLocalFile(path).toString();
}

QString WizardFixture::silentBroll()
{
    const QString path = m_media.filePath(QStringLiteral("broll.mov"));
    if (!QFileInfo::exists(path)) {
        // Three seconds of test picture at 25 frames a second, 75 frames, with -an leaving out any
        // audio track. The file is made once and found again by later calls.
        const auto made = MediaFixtures::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                 QStringLiteral("testsrc=size=160x120:rate=25"), QStringLiteral("-t"),
                                                 QStringLiteral("3"), QStringLiteral("-an"), path});
        if (!made)
            qWarning() << "Could not make" << path << made.error;
    }
    return QUrl::fromLocalFile(path).toString();
}

void WizardFixture::holdResolveScripts(bool hold)
{
    if (!m_standIns) {
        // Found on PATH before the real python3 for as long as the fixture lives.
        const QString real = QStandardPaths::findExecutable(QStringLiteral("python3"));
        m_standIns = std::make_unique<StandInPrograms>();
        const QString holdFile = m_standIns->marker(QStringLiteral("hold"));
        // exec replaces the shell with the real interpreter and "$@" passes the arguments on
        // unchanged, so exit status, output and signals are those of the script itself.
        if (!m_standIns->add(QStringLiteral("python3"), QStringLiteral("#!/bin/sh\nwhile [ -e '%1' ]; do sleep 0.05; done\n"
                                                                      "exec '%2' \"$@\"\n")
                                                           .arg(holdFile, real)))
            qWarning() << "Could not write the python3 stand-in";
    }
    const QString holdFile = m_standIns->marker(QStringLiteral("hold"));
    if (hold) {
        // Only the file's existence counts, so it is written empty.
        if (!TestFiles::tryWrite(holdFile, {}))
            qWarning() << "Could not write" << holdFile;
    } else {
        // Removing a file that is not there just returns false, so letting go twice does no harm.
        QFile::remove(holdFile);
    }
}

void WizardFixture::reset()
{
    // Comes first so that scripts still waiting from the last test can run on and end, and none of
    // the next test starts held.
    holdResolveScripts(false);
    // Both folders go with everything in them, so Paths has to point at folders of the tests' own
    // before this is called. The media lie elsewhere and stay.
    QDir(Paths::cacheDir()).removeRecursively();
    QDir(Paths::exportsDir()).removeRecursively();
    resolveStopped();
    m_server.reset();
    m_answered = 0;
}

// Serves a story of one act. The laugh is told first although it comes later in the recording, so
// it is segment 0 and the river segment 1; with riverOnly the river is segment 0. With a river
// file of 8 s and 6 s of laugh speech, the laugh runs from 8.05 to 14, the 0.05 s keeping its
// start clear of the border between the files.
void WizardFixture::serveStory(int delayMs, bool riverOnly)
{
    makeMedia();
    const Media& m = m_interviews;
    QList<Moment> moments;
    if (!riverOnly)
        moments.append({m.riverLength + 0.05, m.riverLength + m.laughSpeechLength, kLaughText});
    moments.append({0.0, m.riverSpeech, kRiverText});
    QJsonArray all;
    for (int i = 0; i < moments.size(); ++i)
        all.append(i);
    serveMoments(delayMs, riverOnly, moments,
                 {QJsonObject{{QStringLiteral("name"), QStringLiteral("Morning")}, {QStringLiteral("segments"), all}}});
}

// Serves two acts of two moments each and returns what a test needs to compare with: each moment's
// index, its text and the media file it comes from.
QVariantList WizardFixture::serveFourMoments()
{
    makeMedia();
    const Media& m = m_interviews;
    // A story keeps moments of five seconds or more: the later takes start 1.5 s in, past the
    // first four words.
    const auto later = [](const QString& text) { return text.split(QLatin1Char(' ')).mid(4).join(QLatin1Char(' ')); };
    const double laughStart = m.riverLength + 0.05, laughEnd = m.riverLength + m.laughSpeechLength;
    const QString morning = QStringLiteral("Morning"), laughter = QStringLiteral("Laughter");
    const QList<Moment> moments{{0.0, m.riverSpeech, kRiverText, morning},
                                {laughStart, laughEnd, kLaughText, morning},
                                {1.5, m.riverSpeech, later(kRiverText), laughter},
                                {laughStart + 1.5, laughEnd, later(kLaughText), laughter}};
    // The acts name their members by position in moments, and each moment's chapter is the name of
    // its act, so a change of order has to be made in both.
    serveMoments(0, false, moments,
                 {QJsonObject{{QStringLiteral("name"), morning}, {QStringLiteral("segments"), QJsonArray{0, 1}}},
                  QJsonObject{{QStringLiteral("name"), laughter},
                              {QStringLiteral("segments"), QJsonArray{2, 3}}}});
    QVariantList out;
    // River and laugh take turns in moments, so an even index means the river. The path given here
    // depends on that order.
    for (int i = 0; i < moments.size(); ++i)
        out.append(QVariantMap{{QStringLiteral("index"), i},
                               {QStringLiteral("text"), moments[i].text},
                               {QStringLiteral("path"), i % 2 == 0 ? m.river : m.laugh}});
    return out;
}

// Repeats four takes until there are count moments, in acts of ten. A count of 25 gives "Part 1"
// with 0 to 9, "Part 2" with 10 to 19 and "Part 3" with 20 to 24; a count of 0 gives neither
// moments nor acts.
void WizardFixture::serveManyMoments(int count, bool quietOne)
{
    makeMedia();
    const Media& m = m_interviews;
    const auto later = [](const QString& text) { return text.split(QLatin1Char(' ')).mid(4).join(QLatin1Char(' ')); };
    const double laughStart = m.riverLength + 0.05, laughEnd = m.riverLength + m.laughSpeechLength;
    const QList<Moment> takes{{0.0, m.riverSpeech, kRiverText},
                              {laughStart, laughEnd, kLaughText},
                              {1.5, m.riverSpeech, later(kRiverText)},
                              {laughStart + 1.5, laughEnd, later(kLaughText)}};
    QList<Moment> moments;
    QJsonArray acts;
    for (int i = 0; i < count; ++i) {
        Moment moment = takes.at(i % takes.size());
        moment.chapter = QStringLiteral("Part %1").arg(i / 10 + 1);
        moments.append(moment);
    }
    // The quiet moment has no words and no chapter. It lasts 5.5 s, more than the five seconds a
    // story keeps, so its length alone does not drop it.
    if (quietOne)
        moments.insert(moments.size() / 2, Moment{m.riverSpeech + 0.2, m.riverSpeech + 5.7, QStringLiteral("...")});
    // The acts are cut after the quiet moment has gone in, so that it belongs to one as well: 20
    // moments and the quiet one make acts of 10, 10 and 1.
    for (int first = 0; first < moments.size(); first += 10) {
        QJsonArray members;
        for (int i = first; i < std::min<int>(first + 10, int(moments.size())); ++i)
            members.append(i);
        acts.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("Part %1").arg(first / 10 + 1)},
                                {QStringLiteral("segments"), members}});
    }
    serveMoments(0, false, moments, acts);
}

// Replaces the laugh by a 29.97 fps video with the same speech, for the rest of the fixture's
// life. Call it before serving a story or an audit and before resolveWithInterviews(), since those
// copy the laugh's path and length when they run.
void WizardFixture::useDropFrameLaugh()
{
    makeMedia();
    if (m_dropFrame)
        return;
    // Three seconds longer than the speech. apad adds silence without end, and -t with this length
    // is what stops both it and the file.
    const double length = m_interviews.laughSpeechLength + 3;
    const QString output = m_media.filePath(QStringLiteral("laugh-2997.mov"));
    // The semicolon in the timecode marks drop-frame counting. 00:59:59;28 lies two frames before
    // 01:00:00;00, so the clip runs across the full hour.
    const auto made = MediaFixtures::ffmpeg(
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc=size=160x120:rate=30000/1001:duration=%1").arg(length), QStringLiteral("-i"),
         m_interviews.laughSpeech, QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"),
         QStringLiteral("1:a"), QStringLiteral("-af"), QStringLiteral("apad"), QStringLiteral("-t"),
         QString::number(length), QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-q:v"),
         QStringLiteral("8"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-ar"),
         QStringLiteral("48000"), QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-timecode"),
         QStringLiteral("00:59:59;28"), output},
        output);
    if (!made)
        qFatal("media fixtures: %s", qPrintable(made.error));
    m_interviews.laugh = made.path;
    // Measured from the finished file, because encoding can make it slightly longer or shorter
    // than the length asked for. laughSpeechLength stays, as the speech is the same.
    m_interviews.laughLength = durationOf(made.path);
    m_dropFrame = true;
}

// Scripts a whole run on a new server: the transcription, the word timings of each moment and the
// story. The moments' times must lie on the shared axis, and acts refers to them by index. The
// media must have been made already.
void WizardFixture::serveMoments(int delayMs, bool riverOnly, const QList<Moment>& moments, const QJsonArray& acts)
{
    // The earlier server goes with its requests and answers, so m_answered has to start from zero
    // with the new one.
    m_server = std::make_unique<FakeHttpServer>();
    m_answered = 0;
    connect(m_server.get(), &FakeHttpServer::requestAnswered, this, [this] { ++m_answered; });
    useServer(*m_server);
    const Media& m = m_interviews;

    // What the transcription hears: speech then silence, per file. The river's last spoken second
    // goes with its silence, so that line is the quiet one and the story's lines are kept.
    QJsonArray lines{line(0, m.riverSpeech - 1, kRiverText),
                     line(m.riverSpeech - 1, m.riverLength, QStringLiteral("..."))};
    if (!riverOnly) {
        // The laugh's lines are shifted by the river's length because both files are heard as one
        // recording. With a river of 8 s and a laugh of 9 s, 6 s of it speech, they run from 8 to
        // 14 and from 14 to 17.
        lines.append(line(m.riverLength, m.riverLength + m.laughSpeechLength, kLaughText));
        lines.append(
            line(m.riverLength + m.laughSpeechLength, m.riverLength + m.laughLength, QStringLiteral("...")));
    }
    FakeHttpServer::Response heard = FakeHttpServer::json(QJsonObject{
        {QStringLiteral("text"), riverOnly ? kRiverText : kRiverText + QLatin1Char(' ') + kLaughText},
        {QStringLiteral("language"), QStringLiteral("english")},
        {QStringLiteral("segments"), lines}});
    // Only the transcription is held back; the word timings and the story are answered without
    // this delay.
    heard.delayMs = delayMs;
    m_server->respond("POST", kTranscriptions, heard);

    // The word timings: each moment's cut, named by its place in the story, gets its own words
    // (the requests travel side by side).
    QJsonArray segments;
    double total = 0;
    // Word timings are asked for at the same address as the transcription, so the file name in the
    // form decides which answer fits. The ".wav" after the number is needed: without it,
    // "word_seg_1" would also match "word_seg_10.wav".
    for (int i = 0; i < moments.size(); ++i) {
        const Moment& moment = moments[i];
        QJsonObject segment = storySegment(i, moment.start, moment.end, moment.text);
        // Without a chapter the key is left out altogether and not sent as an empty text.
        if (!moment.chapter.isEmpty())
            segment.insert(QStringLiteral("chapter"), moment.chapter);
        segments.append(segment);
        m_server->respondWhen("POST", kTranscriptions, "filename=\"word_seg_" + QByteArray::number(i) + ".wav\"",
                              FakeHttpServer::json(wordsAnswer(moment.text, 0.1, 0.28)));
        // Adds up the moments' own lengths, not their span on the axis: 0 to 7 and 8.05 to 14 make
        // 12.95 s.
        total += moment.end - moment.start;
    }
    const QJsonObject story{
        {QStringLiteral("segments"), segments},
        {QStringLiteral("structure"),
         QJsonObject{{QStringLiteral("acts"), acts}, {QStringLiteral("totalDuration"), total}}},
        {QStringLiteral("subtitles"), QJsonArray{}},
        {QStringLiteral("estimatedDuration"), total}};
    m_server->setDefault("POST", kMessages, messagesAnswer(story));
}

// One "METHOD path" text for each request to the current server, and an empty list when nothing
// has been served.
QStringList WizardFixture::requestLines() const
{
    QStringList out;
    if (!m_server)
        return out;
    for (const FakeHttpServer::Request& r : m_server->requests())
        out.append(QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path);
    return out;
}

// Reads a field by name from a JSON body's top level or from a multipart form. A missing request
// and a missing field both give an empty text, and so does a JSON value that is itself an object.
QString WizardFixture::requestField(int index, const QString& name) const
{
    if (!m_server || index < 0 || index >= m_server->requests().size())
        return {};
    const FakeHttpServer::Request& r = m_server->requests().at(index);
    const QJsonDocument json = r.json();
    if (json.isObject())
        return json.object().value(name).toVariant().toString();
    // A multipart form: the value after the field's headers.
    const QByteArray marker = "name=\"" + name.toUtf8() + "\"\r\n\r\n";
    // The blank line has to follow the name directly, so a file part, whose header goes on with a
    // filename, is not taken for a field. In a form with name="language", a blank line and "en",
    // the value starts after the marker and ends at the next line break.
    const qsizetype at = r.body.indexOf(marker);
    if (at < 0)
        return {};
    const qsizetype start = at + marker.size();
    return QString::fromUtf8(r.body.mid(start, r.body.indexOf("\r\n", start) - start));
}

// Searches the raw bytes, so it works for JSON and forms alike. Text with quotes or line breaks
// stands escaped in a JSON body and is not found in its plain form.
bool WizardFixture::requestBodyContains(int index, const QString& text) const
{
    if (!m_server || index < 0 || index >= m_server->requests().size())
        return false;
    return m_server->requests().at(index).body.contains(text.toUtf8());
}

bool WizardFixture::segmentsFileExists() const
{
    return QFileInfo::exists(ExportFolder::segmentsFilePath());
}

// Compares the timeline name stored in each project, not the folder's name.
bool WizardFixture::projectExists(const QString& name) const
{
    for (const SavedProject& project : ProjectStore::listProjects()) {
        if (project.timeline == name)
            return true;
    }
    return false;
}

// Several projects can carry the same timeline name. The folders are sorted so that tests can
// compare lists without depending on the order of listProjects().
QStringList WizardFixture::projectFolders(const QString& name) const
{
    QStringList out;
    for (const SavedProject& project : ProjectStore::listProjects()) {
        if (project.timeline == name)
            out.append(project.folder);
    }
    out.sort();
    return out;
}

// Writes project.json straight into the project's folder, so a test can choose createdAt and the
// other values itself. The media path is only a name; no such file is made here.
void WizardFixture::saveProject(const QString& name, double createdAt, int resultSegments, double targetMinutes,
                                const QString& presetId)
{
    SavedProject p;
    p.timeline = name;
    p.createdAt = createdAt;
    p.language = QStringLiteral("en");
    p.mediaPaths = {QStringLiteral("/media/") + name + QStringLiteral(".wav")};
    // Twelve lines of one second each, from 0 to 1 up to 11 to 12.
    for (int i = 0; i < 12; ++i)
        p.transcript.append(CachedSegment{double(i), double(i + 1), QStringLiteral("line %1").arg(i)});
    // With 0 segments the project has no results at all, which differs from results with an empty
    // story.
    if (resultSegments > 0) {
        MiningResults r;
        // Segments of 1.5 s start every 2 s: three of them cover 0 to 1.5, 2 to 3.5 and 4 to 5.5.
        // The estimated duration leaves out the gaps and comes to 4.5 s.
        for (int i = 0; i < resultSegments; ++i) {
            StorySegment s;
            s.index = i;
            s.startTime = i * 2;
            s.endTime = i * 2 + 1.5;
            s.sourceClip = name + QStringLiteral(".wav");
            s.transcript = QStringLiteral("moment %1").arg(i);
            r.segments.append(s);
        }
        r.estimatedDuration = 1.5 * resultSegments;
        p.results = r;
    }
    // An empty id leaves presetId unset.
    if (!presetId.isEmpty())
        p.presetId = presetId;
    p.targetMinutes = targetMinutes;
    const QString folder = ProjectStore::projectFolder(name);
    QDir().mkpath(folder);
    QFile f(folder + QStringLiteral("/project.json"));
    if (f.open(QIODevice::WriteOnly))
        f.write(p.encode());
}

// The project has an empty media pool and its timelines hold no items, so only the names can be
// tested with it.
void WizardFixture::resolveRunning(const QString& projectName, const QStringList& timelines)
{
    m_resolve = std::make_unique<FakeResolve>(m_media.path());
    QJsonArray list;
    for (const QString& name : timelines)
        list.append(FakeResolve::timeline(name, 86400, QJsonArray{}));
    m_resolve->write(FakeResolve::state(FakeResolve::project(projectName, QStringLiteral("25"), QJsonArray{}, list)));
    m_resolve->install();
}

// Puts both interviews into the media pool and a short timeline, "Rough Cut", on top. Rate and
// timecodes follow the laugh in use, so useDropFrameLaugh() has to come before this call.
void WizardFixture::resolveWithInterviews(const QString& projectName)
{
    makeMedia();
    const Media& m = m_interviews;
    // The timeline starts at 01:00:00:00, counted as the fake counts a clock: whole seconds of
    // the nominal rate.
    const double fps = m_dropFrame ? 30000.0 / 1001 : 25;
    const qint64 second = m_dropFrame ? 30 : 25;
    // 90000 frames at 25 fps, or 108000 at the nominal 30.
    const qint64 hour = 3600 * second;
    // Lengths use the true rate and are cut down to whole frames: 10 s are 250 frames at 25 fps,
    // but 299 at 29.97, where the product is 299.7.
    const auto frames = [fps](double seconds) { return static_cast<qint64>(seconds * fps); };
    // The laugh's drop-frame start repeats the timecode that useDropFrameLaugh() writes into the
    // file, so the two have to be changed together.
    const QJsonArray clips{
        FakeResolve::clip(QStringLiteral("river"), m.river, fps,
                          m_dropFrame ? QStringLiteral("01:00:00;00") : QStringLiteral("01:00:00:00"), frames(m.riverLength),
                          QStringLiteral("Audio")),
        FakeResolve::clip(QStringLiteral("laugh"), m.laugh, fps,
                          m_dropFrame ? QStringLiteral("00:59:59;28") : QStringLiteral("00:00:00:00"), frames(m.laughLength))};
    // Two seconds of each file, back to back, the laugh entering one second into its clip. At 25
    // fps the river covers frames 90000 to 90050 and the laugh 90050 to 90100, with an offset of
    // 25.
    const QJsonArray roughCut{FakeResolve::item(QStringLiteral("river"), hour, hour + 2 * second, 0),
                              FakeResolve::item(QStringLiteral("laugh"), hour + 2 * second, hour + 4 * second, second)};
    m_resolve = std::make_unique<FakeResolve>(m_media.path());
    m_resolve->write(FakeResolve::state(FakeResolve::project(
        projectName, m_dropFrame ? QStringLiteral("29.97") : QStringLiteral("25"), clips,
        QJsonArray{FakeResolve::timeline(QStringLiteral("Rough Cut"), hour, roughCut)})));
    m_resolve->install();
}

// Serves an audit report and can put the transcript it rests on into the cache first. This server
// is given no answer for transcriptions, so the transcript has to come from the cache.
void WizardFixture::serveAudit(bool cacheTranscript)
{
    makeMedia();
    const Media& m = m_interviews;
    if (cacheTranscript) {
        TranscriptResult heard;
        heard.language = QStringLiteral("english");
        // The same lines as serveMoments() lets the transcription hear, so an audit and a story
        // rest on one transcript. Change them together.
        heard.segments = {TranscriptSegment{0, m.riverSpeech - 1, kRiverText, heard.language},
                          TranscriptSegment{m.riverSpeech - 1, m.riverLength, QStringLiteral("..."), heard.language},
                          TranscriptSegment{m.riverLength, m.riverLength + m.laughSpeechLength, kLaughText, heard.language},
                          TranscriptSegment{m.riverLength + m.laughSpeechLength, m.riverLength + m.laughLength,
                                            QStringLiteral("..."), heard.language}};
        // The axis lists the files in the order of the paths saved with it, each beginning where
        // the one before ends.
        const MediaAxis axis({AxisFile{m.river, 0, m.riverLength},
                              AxisFile{m.laugh, m.riverLength, m.riverLength + m.laughLength}});
        if (const Failable<> kept = ProjectStore::saveTranscriptCache(heard, {m.river, m.laugh}, axis); !kept)
            qFatal("transcript cache: %s", qPrintable(kept.reason()));
    }

    m_server = std::make_unique<FakeHttpServer>();
    m_answered = 0;
    connect(m_server.get(), &FakeHttpServer::requestAnswered, this, [this] { ++m_answered; });
    useServer(*m_server);
    const auto gold = [](double start, double end, const QString& text, const QString& reason, int weight) {
        return QJsonObject{{QStringLiteral("startTime"), start}, {QStringLiteral("endTime"), end},
                           {QStringLiteral("text"), text},       {QStringLiteral("reason"), reason},
                           {QStringLiteral("emotionalWeight"), weight}};
    };
    // All times are on the shared axis. The redundancy pairs the river's first two seconds with
    // seconds 1 to 3 of the laugh, the stretches that resolveWithInterviews() puts on its
    // timeline; with a river of 8 s the second one is 9 to 11. The buried gold is listed by
    // falling weight: 5, 4, 2.
    const QJsonObject report{
        {QStringLiteral("coveragePercent"), 23.4},
        {QStringLiteral("usedSegments"), QJsonArray{QJsonObject{{QStringLiteral("startTime"), 0.0},
                                                                {QStringLiteral("endTime"), 2.0},
                                                                {QStringLiteral("text"), kRiverText}}}},
        {QStringLiteral("buriedGold"),
         QJsonArray{gold(m.riverLength + 0.05, m.riverLength + m.laughSpeechLength, kLaughText,
                         QStringLiteral("The laugh turns a crazy plan into a warm memory."), 5),
                    gold(0.0, m.riverSpeech, kRiverText,
                         QStringLiteral("The cold morning sets the scene better than anything in the cut."), 4),
                    gold(1.0, 2.5, QStringLiteral("The river was cold"), QStringLiteral("A short, quiet opener."), 2)}},
        {QStringLiteral("redundancies"),
         QJsonArray{QJsonObject{{QStringLiteral("firstStart"), 0.0}, {QStringLiteral("firstEnd"), 2.0},
                                {QStringLiteral("secondStart"), m.riverLength + 1}, {QStringLiteral("secondEnd"), m.riverLength + 3},
                                {QStringLiteral("topic"), QStringLiteral("The early start")}}}},
        {QStringLiteral("alternates"),
         QJsonArray{QJsonObject{{QStringLiteral("existingStart"), 0.0}, {QStringLiteral("existingEnd"), 2.0},
                                {QStringLiteral("alternateStart"), 2.0}, {QStringLiteral("alternateEnd"), m.riverSpeech},
                                {QStringLiteral("alternateText"), QStringLiteral("long before the sun came up over the hills")},
                                {QStringLiteral("reason"), QStringLiteral("Ends on the image instead of mid-sentence")}}}},
        {QStringLiteral("themeGaps"), QJsonArray{QStringLiteral("the father"), QStringLiteral("winter planning")}},
        {QStringLiteral("confidenceScore"), 64},
        {QStringLiteral("summary"), QStringLiteral("The cut keeps the river but loses the laugh that makes the plan human.")}};
    m_server->setDefault("POST", kMessages, messagesAnswer(report));
}

// A file that is missing or holds no JSON array gives an empty list, just like an empty array;
// segmentsFileExists() tells a missing file apart.
QVariantList WizardFixture::segmentsFile() const
{
    QFile f(ExportFolder::segmentsFilePath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).array().toVariantList();
}

QStringList WizardFixture::resolveTimelines() const
{
    QStringList names;
    if (!m_resolve)
        return names;
    // Read afresh on each call, so timelines that scripts have added since the start are included.
    const QJsonObject project = m_resolve->read().value(QStringLiteral("project")).toObject();
    for (const QJsonValue& timeline : project.value(QStringLiteral("timelines")).toArray())
        names.append(timeline.toObject().value(QStringLiteral("name")).toString());
    return names;
}

QVariantList WizardFixture::resolveAudioItems(const QString& timeline) const
{
    QVariantList out;
    if (!m_resolve)
        return out;
    const QJsonObject state = m_resolve->read();
    // Timeline items name their clip by id only, so the media pool is read first to turn each id
    // into a file path.
    QHash<QString, QString> paths;
    for (const QJsonValue& clip : state.value(QStringLiteral("project")).toObject().value(QStringLiteral("mediaPool"))
                                      .toObject().value(QStringLiteral("clips")).toArray())
        paths.insert(clip.toObject().value(QStringLiteral("id")).toString(),
                     clip.toObject().value(QStringLiteral("properties")).toObject().value(QStringLiteral("File Path")).toString());
    const QJsonObject found = FakeResolve::timelineNamed(state, timeline);
    // Frames are counted from the timeline's start, so tests need not know its start timecode: on
    // a timeline starting at 90000, an item at 90050 is reported at 50. leftOffset counts within
    // the clip and stays as it is.
    const double first = found.value(QStringLiteral("startFrame")).toDouble();
    for (const QJsonValue& value : FakeResolve::trackItems(found, QStringLiteral("audio"))) {
        const QJsonObject item = value.toObject();
        out.append(QVariantMap{{QStringLiteral("path"), paths.value(item.value(QStringLiteral("clip")).toString())},
                               {QStringLiteral("start"), item.value(QStringLiteral("start")).toDouble() - first},
                               {QStringLiteral("end"), item.value(QStringLiteral("end")).toDouble() - first},
                               {QStringLiteral("leftOffset"), item.value(QStringLiteral("leftOffset")).toDouble()}});
    }
    return out;
}

// A subtitle item carries its text as its name. Start and end are relative to the timeline's first
// frame, as in resolveAudioItems(), so the two can be compared directly.
QVariantList WizardFixture::resolveCaptions(const QString& timeline) const
{
    QVariantList out;
    if (!m_resolve)
        return out;
    const QJsonObject found = FakeResolve::timelineNamed(m_resolve->read(), timeline);
    const double first = found.value(QStringLiteral("startFrame")).toDouble();
    for (const QJsonValue& value : FakeResolve::trackItems(found, QStringLiteral("subtitle"))) {
        const QJsonObject item = value.toObject();
        out.append(QVariantMap{{QStringLiteral("text"), item.value(QStringLiteral("name")).toString()},
                               {QStringLiteral("start"), item.value(QStringLiteral("start")).toDouble() - first},
                               {QStringLiteral("end"), item.value(QStringLiteral("end")).toDouble() - first}});
    }
    return out;
}

// reset() calls this whether or not a fake was started, so it must not rely on m_resolve being
// set. Afterwards the functions that read timelines, audio items and captions return empty lists.
void WizardFixture::resolveStopped()
{
    FakeResolve::uninstall();
    m_resolve.reset();
}
