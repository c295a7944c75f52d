/*
 * Checks an SRT file by letting outside programs read it and comparing their answers. read runs an
 * embedded Python script, which prints its cues and complaints as one JSON object, and copies
 * these into a Result. If the file parsed, compareReaders has ffprobePackets read the same path
 * and appends the disagreements to the problems. The cues must therefore be filled in before that
 * comparison, and its findings follow the script's own.
 */
#include "SrtCheck.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <optional>

namespace SrtCheck {

namespace {
// Exits with 0 even for a refused file, so read tells a refusal by the parsed key, not by the exit
// code. list() drains the lazy parser inside the try, so a bad block far down is caught there too.
// pysrt has its own try: a missing module or a strict refusal becomes a problem while the cues are
// still reported. zip stops at the shorter list, hence the separate count check.
const char* kScript = R"PY(
import json, sys
import srt
try:
    with open(sys.argv[1], encoding="utf-8") as f:
        subs = list(srt.parse(f.read()))
except Exception as e:
    print(json.dumps({"parsed": False, "error": "%s: %s" % (type(e).__name__, e)}))
    sys.exit(0)
problems = []
for i, s in enumerate(subs):
    if s.index != i + 1:
        problems.append("cue %d is numbered %d" % (i + 1, s.index))
    if s.end <= s.start:
        problems.append("cue %d runs backwards or has no length" % s.index)
    if i > 0 and s.start < subs[i - 1].end:
        problems.append("cue %d starts before cue %d ends" % (s.index, subs[i - 1].index))
# pysrt reads the same file strictly: the same cues, times and texts.
try:
    import pysrt
    with open(sys.argv[1], encoding="utf-8") as f:
        others = list(pysrt.from_string(f.read(), error_handling=pysrt.ERROR_RAISE))
    if len(others) != len(subs):
        problems.append("pysrt reads %d cues, python3-srt %d" % (len(others), len(subs)))
    for a, b in zip(subs, others):
        ms = (round(a.start.total_seconds() * 1000), round(a.end.total_seconds() * 1000))
        if ms != (b.start.ordinal, b.end.ordinal) or a.content.strip() != b.text.strip():
            problems.append("cue %d: pysrt reads %r at %d-%d ms" % (a.index, b.text, b.start.ordinal, b.end.ordinal))
except Exception as e:
    problems.append("pysrt refused the file: %s: %s" % (type(e).__name__, e))
cues = [{"index": s.index, "start": s.start.total_seconds(), "end": s.end.total_seconds(), "text": s.content}
        for s in subs]
print(json.dumps({"parsed": True, "cues": cues, "problems": problems}))
)PY";

// The cues as ffprobe's SRT demuxer reads them: each packet's time and length in milliseconds and
// its payload, taken from the hex dump that -show_data prints.
struct Packet {
    qint64 start = 0;
    qint64 length = 0;
    QString text;
};

// Gives nullopt, with error set, only when ffprobe failed; an answer without packets is an empty
// list, which compareReaders reports as a differing count.
std::optional<QList<Packet>> ffprobePackets(const QString& path, QString* error)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("srt"),
                   QStringLiteral("-i"), path, QStringLiteral("-show_entries"), QStringLiteral("packet=pts,duration,data"),
                   QStringLiteral("-show_data"), QStringLiteral("-of"), QStringLiteral("json")});
    if (!ffprobe.waitForFinished(60000) || ffprobe.exitStatus() != QProcess::NormalExit || ffprobe.exitCode() != 0) {
        *error = QStringLiteral("ffprobe refused the file: ") + QString::fromUtf8(ffprobe.readAllStandardError());
        return std::nullopt;
    }
    QList<Packet> packets;
    const QJsonObject answer = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
    for (const QJsonValue& v : answer.value(QStringLiteral("packets")).toArray()) {
        const QJsonObject p = v.toObject();
        // Collected over all dump lines before decoding, since a UTF-8 character may be split
        // between two of them.
        QByteArray bytes;
        // "00000000: 6865 6c6c 6f20  hello": eight groups of hex digits after the offset.
        for (const QString& line : p.value(QStringLiteral("data")).toString().split(u'\n', Qt::SkipEmptyParts)) {
            // Skips the 10 characters of offset, colon and space, then takes 8 groups of 4 digits
            // with 7 spaces between them, 39 in all. The readable column further right must stay
            // out: fromHex passes over spaces but would take letters such as the e of hello for
            // digits.
            const QString hex = line.mid(10, 39);
            bytes += QByteArray::fromHex(hex.toLatin1());
        }
        packets.append(Packet{p.value(QStringLiteral("pts")).toInteger(), p.value(QStringLiteral("duration")).toInteger(),
                              QString::fromUtf8(bytes)});
    }
    return packets;
}

void compareReaders(Result& out, const QString& path)
{
    QString error;
    const auto packets = ffprobePackets(path, &error);
    if (!packets) {
        out.problems.append(error);
        return;
    }
    // Cues are paired by position, so one missing cue would make those after it look different
    // too; only the counts are reported then.
    if (packets->size() != out.cues.size()) {
        out.problems.append(QStringLiteral("python3-srt reads %1 cues, ffprobe %2").arg(out.cues.size()).arg(packets->size()));
        return;
    }
    for (qsizetype i = 0; i < packets->size(); ++i) {
        const Cue& cue = out.cues.at(i);
        const Packet& packet = packets->at(i);
        // Both ends are rounded before subtracting: a cue from 1.234 to 3.5 gives 1234 and 3500 -
        // 1234 = 2266, whole milliseconds that can be compared exactly.
        const qint64 start = qRound64(cue.start * 1000);
        const qint64 length = qRound64(cue.end * 1000) - start;
        if (start != packet.start || length != packet.length)
            out.problems.append(QStringLiteral("cue %1: python3-srt reads %2 ms for %3 ms, ffprobe %4 ms for %5 ms")
                                    .arg(cue.index).arg(start).arg(length).arg(packet.start).arg(packet.length));
        if (cue.text.trimmed() != packet.text.trimmed())
            out.problems.append(QStringLiteral("cue %1: python3-srt reads \"%2\", ffprobe \"%3\"")
                                    .arg(cue.index).arg(cue.text, packet.text));
    }
}

} // namespace

Result read(const QString& path)
{
    Result out;
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kScript), path});
    if (!python.waitForFinished(60000)) {
        out.error = QStringLiteral("python3 did not finish: ") + python.errorString();
        return out;
    }
    const QJsonObject answer = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    // If python3-srt cannot be imported, the script dies outside its try: standard output stays
    // empty and the traceback on standard error becomes the error.
    if (answer.isEmpty()) {
        out.error = QString::fromUtf8(python.readAllStandardError());
        return out;
    }
    out.parsed = answer.value(QStringLiteral("parsed")).toBool();
    out.error = answer.value(QStringLiteral("error")).toString();
    for (const QJsonValue& v : answer.value(QStringLiteral("cues")).toArray()) {
        const QJsonObject c = v.toObject();
        out.cues.append(Cue{c.value(QStringLiteral("index")).toInteger(), c.value(QStringLiteral("start")).toDouble(),
                            c.value(QStringLiteral("end")).toDouble(), c.value(QStringLiteral("text")).toString()});
    }
    for (const QJsonValue& v : answer.value(QStringLiteral("problems")).toArray())
        out.problems.append(v.toString());
    if (out.parsed)
        compareReaders(out, path);
    return out;
}

} // namespace SrtCheck
