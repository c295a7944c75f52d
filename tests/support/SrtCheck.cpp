#include "SrtCheck.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace SrtCheck {

namespace {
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
    if s.end < s.start:
        problems.append("cue %d runs backwards" % s.index)
    if i > 0 and s.start < subs[i - 1].end:
        problems.append("cue %d starts before cue %d ends" % (s.index, subs[i - 1].index))
cues = [{"index": s.index, "start": s.start.total_seconds(), "end": s.end.total_seconds(), "text": s.content}
        for s in subs]
print(json.dumps({"parsed": True, "cues": cues, "problems": problems}))
)PY";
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
    return out;
}

} // namespace SrtCheck
