/*
 * Turns a finished story into subtitle cards and texts, and writes them to an export folder with
 * the result as JSON. subtitleCards() lays the segments end to end, splits their text by word
 * timings where there are some and evenly where not, and sends the cards through one CardList that
 * keeps them in order; srtText() then numbers those that can be shown. writeExportFolder() writes
 * the texts first, then copies the present mining_results.json to the next version number before
 * replacing it. versionNumber() reads those names both for choosing the next number and for
 * listing the versions.
 */
#include "StoryExports.h"

#include "platform/Json.h"
#include "platform/Numbers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <limits>

namespace StoryExports {

namespace {

// writeExportFolder() builds version names from these two and versionNumber() reads them back, so
// a change here would hide versions already in a folder. The current result, mining_results.json,
// lacks the "_v" and is not taken for a version.
const QString kVersionPrefix = QStringLiteral("mining_results_v");
const QString kJsonSuffix = QStringLiteral(".json");

// The translation is shown, or the transcript when there is none. Only spaces part the words, so a
// line break stays inside its word until cueText() deals with it.
QStringList displayWords(const StorySegment& segment)
{
    const QString& text = segment.translation.isEmpty() ? segment.transcript : segment.translation;
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// A segment's length on the story timeline. A reversed or unreadable segment takes no room: it
// cannot be cut as a clip either, and it must not pull later cards backwards.
double storyLength(const StorySegment& segment)
{
    const double d = segment.endTime - segment.startTime;
    return std::isfinite(d) && d > 0 ? d : 0.0;
}

QString joinWords(const QStringList& words, qsizetype from, qsizetype to)
{
    return words.mid(from, to - from).join(QLatin1Char(' '));
}

// One list serves the whole story, because m_lastEnd has to carry over from segment to segment to
// keep cards from overlapping.
class CardList {
public:
    // Appends a card, kept on the story timeline's forward course: it never starts before the
    // previous card ends, and one whose end would fall before its start begins at the start of
    // its segment (or the previous card's end) instead.
    void add(double start, double end, double segmentStart, double segmentEnd, const QString& text)
    {
        // Both bounds must be finite before the comparisons below: a comparison with NaN is false,
        // so NaN would slip through them and into m_lastEnd.
        if (!std::isfinite(start))
            start = segmentStart;
        if (!std::isfinite(end))
            end = segmentEnd;
        start = std::max(start, m_lastEnd);
        // With a segment from 10 to 20 and the previous card ending at 12, a card from 25 to 20
        // becomes 12 to 20, and one from 9 to 11 becomes 12 to 12. The second stays in the list
        // without length, and srtText() leaves it out.
        if (end < start) {
            start = std::max(segmentStart, m_lastEnd);
            end = std::max(end, start);
        }
        m_cards.append(Card{start, end, text});
        m_lastEnd = end;
    }
    [[nodiscard]] const QList<Card>& cards() const { return m_cards; }

private:
    QList<Card> m_cards;
    double m_lastEnd = 0;
};

// For a segment without word timings: cards of about 3.5 seconds, with at least three words in
// each but the last. For 20 words in 10 s, 10 / 3.5 gives 2 wanted cards, so 10 words each and a
// slot of 5 s: 0.3 to 5.1 and 5.3 to 10, counted from the segment's start.
void evenSplitCards(CardList& out, const QStringList& words, double offset, double duration)
{
    const qsizetype count = words.size();
    if (count == 0)
        return;
    const std::int64_t wanted = std::max<std::int64_t>(1, Numbers::toInt64(duration / 3.5));
    const std::int64_t perCard = std::max<std::int64_t>(3, static_cast<std::int64_t>(count) / wanted);
    // Rounded up, so a remainder gets its own card: 7 words in 14 s want 4 cards, the minimum of 3
    // words makes that 3, and the last holds one word.
    const std::int64_t cards = std::max<std::int64_t>(1, (static_cast<std::int64_t>(count) + perCard - 1) / perCard);
    const double slot = duration / static_cast<double>(cards);
    const double segmentEnd = offset + duration;
    for (std::int64_t c = 0; c < cards; ++c) {
        const qsizetype from = static_cast<qsizetype>(c * perCard);
        const qsizetype to = c == cards - 1 ? count : static_cast<qsizetype>((c + 1) * perCard);
        const double start = offset + static_cast<double>(c) * slot + 0.3;
        // Leaves 0.2 s before the next card's start and cuts the last card at the segment's end.
        // In a segment of 0.2 s the start, 0.3, lies past the end, and add() moves it back.
        const double end = std::min(start + slot - 0.2, segmentEnd);
        out.add(start, end, offset, segmentEnd, joinWords(words, from, to));
    }
}

// Each timed word brings its share of the display words, and a card runs from its first timed word
// to its last. Word times count from the segment's start. The display words may be a translation,
// so their number need not match the timed ones.
void wordTimedCards(CardList& out, const QStringList& words, const QList<WordTimestamp>& allWords, double offset,
                    double duration)
{
    QList<WordTimestamp> timed;
    for (const WordTimestamp& w : allWords) {
        // A word ending up to a second past the segment is kept, and its card is cut at the
        // segment's end below. The test is false for NaN, so a word without a readable end is
        // dropped.
        if (w.end <= duration + 1.0)
            timed.append(w);
    }
    const qsizetype count = words.size();
    const double segmentEnd = offset + duration;
    double position = 0;
    if (!timed.isEmpty()) {
        // Display words per timed word, at least one. With 6 display and 4 timed words it is 1.5:
        // position runs 1.5, 3, 4.5, 6 and the words come in as 1, 2, 1, 2. With fewer display
        // words than timed ones they run out early, and a card still open may last on over the
        // remaining timed words.
        const double ratio = std::max(1.0, static_cast<double>(count) / static_cast<double>(timed.size()));
        QStringList card;
        double cardStart = 0;
        double cardEnd = 0;
        for (qsizetype i = 0; i < timed.size(); ++i) {
            const WordTimestamp& w = timed.at(i);
            if (card.isEmpty())
                cardStart = offset + w.start;
            cardEnd = offset + w.end;
            const double next = std::min(static_cast<double>(count), position + ratio);
            const qsizetype from = static_cast<qsizetype>(position);
            const qsizetype to = std::min(static_cast<qsizetype>(next), count);
            if (from < to)
                card += words.mid(from, to - from);
            position = next;
            const bool last = i + 1 == timed.size();
            const double gap = last ? 999.0 : timed.at(i + 1).start - w.end;
            // A card closes at five words, at three when a pause of more than 0.3 s follows, and
            // at the last timed word. One timed word can bring several display words, so a card
            // may hold more than five.
            const bool due = card.size() >= 5 || (card.size() >= 3 && gap > 0.3) || last;
            if (due && !card.isEmpty()) {
                out.add(cardStart, std::min(cardEnd, segmentEnd), offset, segmentEnd, card.join(QLatin1Char(' ')));
                card.clear();
            }
        }
    }
    // What the loop left over: all the words when no timed word was usable, otherwise only what
    // rounding in position held back. When the last timed word ends past the segment, add() brings
    // the start back.
    const qsizetype read = static_cast<qsizetype>(position);
    if (read < count) {
        const double start = timed.isEmpty() ? offset : offset + timed.last().end;
        out.add(start, segmentEnd, offset, segmentEnd, joinWords(words, read, count));
    }
}

bool finite(double v)
{
    return std::isfinite(v);
}

// JSON has no NaN or infinity; a record holding one cannot be written.
bool allFinite(const MiningResults& story)
{
    if (!finite(story.estimatedDuration) || !finite(story.structure.totalDuration))
        return false;
    for (const StorySegment& s : story.segments) {
        if (!finite(s.startTime) || !finite(s.endTime))
            return false;
    }
    for (const Subtitle& s : story.subtitles) {
        if (!finite(s.startTime) || !finite(s.endTime))
            return false;
    }
    return true;
}

// Whole-file replacement; the reason when the file could not be written.
std::optional<QString> writeText(const QString& path, const QByteArray& bytes)
{
    // The target changes only at commit(); each return before it drops the temporary file and
    // leaves the old one as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (file.write(bytes) != bytes.size()) {
        // Read before cancelWriting(), which sets an error text of its own.
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

// Hidden entries and folders are listed too, since they can occupy a version name as well. A
// missing or unreadable folder gives an empty list and sets `ok` to false; `ok` must not be null.
QStringList folderEntries(const QString& folder, bool* ok)
{
    const QFileInfo info(folder);
    *ok = info.isDir() && info.isReadable();
    if (!*ok)
        return {};
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Unsorted);
}

} // namespace

// 75.9 gives "1:15", -75 gives "-1:15" and 3725 gives "62:05"; a value that is not finite reads as
// "0:00".
QString formatTimestamp(double seconds)
{
    if (!std::isfinite(seconds))
        seconds = 0;
    const std::int64_t whole = Numbers::toInt64(seconds);
    // Unsigned so the magnitude of the most negative value cannot overflow.
    const std::uint64_t magnitude = whole < 0 ? 0 - static_cast<std::uint64_t>(whole) : static_cast<std::uint64_t>(whole);
    return QString::asprintf("%s%llu:%02llu", whole < 0 ? "-" : "", static_cast<unsigned long long>(magnitude / 60),
                             static_cast<unsigned long long>(magnitude % 60));
}

namespace {

// Whole milliseconds, to the nearest; below zero and not finite give 0.
std::int64_t srtMillis(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        return 0;
    return Numbers::roundToInt64(seconds * 1000.0);
}

// Expects zero or more, as srtMillis() gives. Splitting whole milliseconds lets a rounded fraction
// carry: 59.9996 s arrives as 60000 and prints 00:01:00,000.
QString srtTimeOfMillis(std::int64_t millis)
{
    const std::int64_t whole = millis / 1000;
    return Numbers::formatted("%02lld:%02lld:%02lld,%03lld", static_cast<long long>(whole / 3600),
                             static_cast<long long>((whole % 3600) / 60), static_cast<long long>(whole % 60),
                             static_cast<long long>(millis % 1000));
}

// A cue ends at its first blank line, so a text keeps its line breaks but never an empty or
// blank line, and carriage returns become line breaks.
QString cueText(const QString& text)
{
    QString unified = text;
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    unified.replace(u'\r', u'\n');
    QStringList lines;
    for (const QString& line : unified.split(u'\n')) {
        if (!line.trimmed().isEmpty())
            lines.append(line);
    }
    return lines.join(u'\n');
}

} // namespace

QString srtTime(double seconds)
{
    return srtTimeOfMillis(srtMillis(seconds));
}

// After a segment of 100 to 110 s, one of 40 to 45 s has its place from 10 to 15 on the story
// timeline. Timings are matched by the segment's `index`, not its position, so renumbering a story
// without its timings would pair the wrong ones.
QList<Card> subtitleCards(const MiningResults& story, const QList<WordSegment>& wordSegments)
{
    // The first word timing of each segment index, looked up once per segment.
    QHash<qint64, const WordSegment*> timings;
    // The hash holds pointers into wordSegments, which stays unchanged during the call.
    timings.reserve(wordSegments.size());
    for (const WordSegment& w : wordSegments) {
        if (!timings.contains(w.segmentIndex))
            timings.insert(w.segmentIndex, &w);
    }
    CardList out;
    double offset = 0;
    for (const StorySegment& segment : story.segments) {
        const double duration = storyLength(segment);
        const QStringList words = displayWords(segment);
        const WordSegment* timing = timings.value(segment.index, nullptr);
        if (timing && !timing->words.isEmpty())
            wordTimedCards(out, words, timing->words, offset, duration);
        else
            evenSplitCards(out, words, offset, duration);
        // Moves on even when a segment has no words, so later cards stay with their own segments.
        offset += duration;
    }
    return out.cards();
}

QString srtText(const QList<Card>& cards)
{
    // A cue that lasts no whole millisecond, or has nothing to show, is left out: readers
    // drop or reject it.
    QString out;
    out.reserve(80 * cards.size());
    qsizetype number = 1;
    for (const Card& card : cards) {
        // Compared as the rounded values a cue would show: a card from 1.0001 to 1.0004 s has both
        // ends at 1000 and is left out.
        const std::int64_t start = srtMillis(card.start);
        const std::int64_t end = srtMillis(card.end);
        const QString text = cueText(card.text);
        if (end <= start || text.isEmpty())
            continue;
        // Counted only for cues that are written, so the numbers run on without a gap.
        out += QString::number(number++) + QLatin1Char('\n');
        out += srtTimeOfMillis(start) + QStringLiteral(" --> ") + srtTimeOfMillis(end) + QLatin1Char('\n');
        out += text + QStringLiteral("\n\n");
    }
    return out;
}

QString transcriptText(const TranscriptResult& transcript)
{
    QString out = QStringLiteral("# Full Transcript\n\n");
    for (const TranscriptSegment& line : transcript.segments)
        out += QLatin1Char('[') + formatTimestamp(line.start) + QStringLiteral("] ") + line.text + QLatin1Char('\n');
    return out;
}

// The numbers under an act are its own segment numbers as stored. Times are the segments' own, not
// places on the story timeline that the subtitles use.
QString storyBrief(const QString& name, const MiningResults& story, const QDateTime& generatedAt)
{
    QString out = QStringLiteral("# Story Brief — ") + name + QStringLiteral("\n\n");
    // A numeric date and time that reads the same in every locale.
    out += QStringLiteral("Generated by Orelo on ") + generatedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm"))
           + QStringLiteral("\n\n");
    out += QStringLiteral("## Structure\n\n");
    for (const Act& act : story.structure.acts) {
        QStringList numbers;
        for (qint64 n : act.segments)
            numbers.append(QString::number(n));
        out += QStringLiteral("### ") + act.name + QLatin1Char('\n');
        out += QStringLiteral("Segments: ") + numbers.join(QStringLiteral(", ")) + QStringLiteral("\n\n");
    }
    out += QStringLiteral("## Segments\n\n");
    for (const StorySegment& s : story.segments) {
        out += QStringLiteral("**[") + formatTimestamp(s.startTime) + QStringLiteral(" → ") + formatTimestamp(s.endTime)
               + QStringLiteral("]** ") + s.chapter.value_or(QString()) + QLatin1Char('\n');
        out += QStringLiteral("> ") + s.transcript + QLatin1Char('\n');
        if (s.translation != s.transcript)
            out += QStringLiteral("> _") + s.translation + QStringLiteral("_\n");
        out += QLatin1Char('\n');
    }
    return out;
}

// The texts come first and one failing does not stop the others, so they are renewed even when the
// early return below keeps the previous result. textsWritten speaks for the texts alone; a failed
// copy or JSON write goes to `problems`.
FolderReport writeExportFolder(const QString& folder, const QString& name, const MiningResults& story,
                               const TranscriptResult& transcript, const QList<WordSegment>& wordSegments,
                               const QDateTime& generatedAt)
{
    FolderReport report;
    // The result is not looked at: a folder that could not be made shows up as a failed write for
    // each text.
    QDir().mkpath(folder);
    const QList<std::pair<QString, QByteArray>> texts{
        {QStringLiteral("subtitles.srt"), srtText(subtitleCards(story, wordSegments)).toUtf8()},
        {QStringLiteral("transcript.txt"), transcriptText(transcript).toUtf8()},
        {QStringLiteral("story_brief.md"), storyBrief(name, story, generatedAt).toUtf8()},
    };
    for (const auto& [fileName, bytes] : texts) {
        if (const auto error = writeText(folder + QLatin1Char('/') + fileName, bytes)) {
            report.textsWritten = false;
            report.problems.append(QStringLiteral("  ⚠ Could not write ") + fileName + QStringLiteral(": ") + *error);
        }
    }

    const QString target = folder + QStringLiteral("/mining_results.json");
    if (QFileInfo::exists(target)) {
        // The copy has to come before the write below, which replaces the file it is taken from.
        const std::int64_t n = nextMineVersion(folder);
        const QString copyName = kVersionPrefix + QString::number(n) + kJsonSuffix;
        // QFile::copy never replaces an existing file, so an older version is never lost; and
        // without its copy the previous result is not replaced either.
        QFile source(target);
        if (!source.copy(folder + QLatin1Char('/') + copyName)) {
            report.problems.append(QStringLiteral("  ⚠ Kept the previous mining_results.json: its copy to ") + copyName
                                   + QStringLiteral(" failed (") + source.errorString() + QLatin1Char(')'));
            return report;
        }
    }
    if (allFinite(story)) {
        if (const auto error = writeText(target, story.encode()))
            report.problems.append(QStringLiteral("  ⚠ Could not write mining_results.json: ") + *error);
    }
    return report;
}

// One time that is not finite gives up the whole list, so the caller gets no partial one.
std::optional<QByteArray> segmentsJson(const QList<StorySegment>& segments)
{
    QJsonArray array;
    for (const StorySegment& s : segments) {
        if (!finite(s.startTime) || !finite(s.endTime))
            return std::nullopt;
        array.append(QJsonObject{
            {QStringLiteral("index"), s.index},
            {QStringLiteral("startTime"), s.startTime},
            {QStringLiteral("endTime"), s.endTime},
            {QStringLiteral("sourceClip"), s.sourceClip},
            {QStringLiteral("transcript"), s.transcript},
            {QStringLiteral("translation"), s.translation},
            {QStringLiteral("chapter"), s.chapter ? QJsonValue(*s.chapter) : QJsonValue(QJsonValue::Null)},
        });
    }
    return Json::pretty(array);
}

// "mining_results_v12.json" gives 12, and so does "mining_results_v012.json". A name without the
// prefix or suffix, one with no digits such as "mining_results_v.json", or a number past 64 bits
// gives nothing.
std::optional<std::int64_t> versionNumber(const QString& fileName)
{
    if (!fileName.startsWith(kVersionPrefix) || !fileName.endsWith(kJsonSuffix))
        return std::nullopt;
    QString rest = fileName;
    rest.remove(kVersionPrefix);
    rest.remove(kJsonSuffix);
    // Needed besides toLongLong(), which skips blanks around a number. \A and \z hold the whole
    // text, where $ would let a closing line break through.
    static const QRegularExpression decimal(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (!decimal.match(rest).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong n = rest.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return static_cast<std::int64_t>(n);
}

// One past the highest number in use, so gaps are not refilled: v1 and v3 give 4. The search
// starts from 0, so negative numbers do not count, and an empty or unreadable folder gives 1.
std::int64_t nextMineVersion(const QString& folder)
{
    bool ok = false;
    const QStringList names = folderEntries(folder, &ok);
    std::int64_t highest = 0;
    for (const QString& name : names) {
        if (const auto n = versionNumber(name))
            highest = std::max(highest, *n);
    }
    // The largest number has no successor; the copy under that name then fails harmlessly.
    if (highest == std::numeric_limits<std::int64_t>::max())
        return highest;
    return highest + 1;
}

// A version that cannot be opened or decoded is left out without a message, so the list can have
// gaps, while nextMineVersion() still counts its name.
QList<MineVersion> listMineVersions(const QString& folder)
{
    bool ok = false;
    const QStringList names = folderEntries(folder, &ok);
    QList<MineVersion> out;
    for (const QString& name : names) {
        const auto n = versionNumber(name);
        if (!n)
            continue;
        const QString path = folder + QLatin1Char('/') + name;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        file.close();
        auto story = decodeJson<MiningResults>(bytes, &MiningResults::fromJson);
        if (!story)
            continue;
        // Done before the count below, which therefore leaves out the impossible segments.
        story = story->withoutImpossibleSegments();
        QDateTime date = QFileInfo(path).lastModified();
        if (!date.isValid())
            date = QDateTime::currentDateTime();
        out.append(MineVersion{*n, static_cast<qint64>(story->segments.size()), story->estimatedDuration, date});
    }
    // Names such as v7 and v07 carry the same number; the stable sort keeps them in the order the
    // folder gave.
    std::stable_sort(out.begin(), out.end(),
                     [](const MineVersion& a, const MineVersion& b) { return a.version < b.version; });
    return out;
}

} // namespace StoryExports
