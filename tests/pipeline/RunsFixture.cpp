/*
 * Sets the stage for tests of mining runs and reads back what a run logged and sent. Once per
 * program the interviews are made and a marking python3 is put first on PATH; before each test the
 * cache, the exports and the mark are cleared and a new loopback server takes over. The free
 * functions keep no state and work on a finished log, the server's recorded requests or raw WAV
 * bytes.
 */
#include "RunsFixture.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTest>

#include <algorithm>
#include <cmath>

// Only the space character separates words: "one  two\nthree" counts as two, since the empty part
// is dropped and the line break splits nothing.
qsizetype wordsIn(const QString& text)
{
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
}

QStringList logTexts(const LocalPipeline& p)
{
    QStringList out;
    for (const PipelineLog& l : p.logs())
        out.append(l.text);
    return out;
}

// Returns an empty string on success, otherwise what went wrong. The position only moves forward,
// so a text wanted twice needs two log lines.
QString missingFromLog(const LocalPipeline& p, const QList<QPair<QString, QString>>& wanted)
{
    qsizetype at = 0;
    for (const auto& [text, color] : wanted) {
        while (at < p.logs().size() && p.logs().at(at).text != text)
            ++at;
        if (at == p.logs().size())
            return QStringLiteral("missing or out of order: ") + text;
        // The first line with the right text decides; a later one with the same text and the
        // wanted colour is not tried.
        if (p.logs().at(at).colorKey() != color)
            return QStringLiteral("colour of \"%1\": %2").arg(text, p.logs().at(at).colorKey());
        ++at;
    }
    return {};
}

// Field name, blank line and value are matched together, so "segment" elsewhere in the body does
// not count.
bool isSegmentRequest(const FakeHttpServer::Request& r)
{
    return r.body.contains("name=\"timestamp_granularities[]\"\r\n\r\nsegment");
}

QList<QByteArray> wordAudio(const FakeHttpServer& server)
{
    // By the cut's name: the requests arrive in any order.
    QMap<QByteArray, QByteArray> byName;
    const QByteArray head = "Content-Type: audio/wav\r\n\r\n";
    for (const auto& r : server.requestsTo("POST", kTranscriptions)) {
        if (isSegmentRequest(r))
            continue;
        // The key runs from filename=" up to the closing quote; the 10 skips that prefix with its
        // opening quote. Keys sort as bytes, so word_seg_10 comes before word_seg_2, and a
        // repeated name replaces the earlier audio.
        const qsizetype name = r.body.indexOf("filename=\"");
        const qsizetype from = r.body.indexOf(head) + head.size();
        // Searching for the boundary from the end keeps a "\r\n--" inside the audio from cutting
        // it short, which relies on the file being the last part of the body.
        byName.insert(r.body.mid(name, r.body.indexOf('"', name + 10) - name),
                      r.body.mid(from, r.body.lastIndexOf("\r\n--") - from));
    }
    return byName.values();
}

QJsonObject oneMomentStory(double start, double end, const QString& text)
{
    const QJsonObject moment{{QStringLiteral("index"), 0}, {QStringLiteral("startTime"), start},
                             {QStringLiteral("endTime"), end}, {QStringLiteral("sourceClip"), QStringLiteral("source")},
                             {QStringLiteral("transcript"), text}, {QStringLiteral("translation"), text}};
    return QJsonObject{
        {QStringLiteral("segments"), QJsonArray{moment}},
        {QStringLiteral("structure"),
         QJsonObject{{QStringLiteral("acts"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("One")},
                                                                     {QStringLiteral("segments"), QJsonArray{0}}}}},
                     {QStringLiteral("totalDuration"), end - start}}},
        {QStringLiteral("subtitles"), QJsonArray{}},
        {QStringLiteral("estimatedDuration"), end - start}};
}

int peakOf(const QByteArray& wav)
{
    int peak = 0;
    // Samples are little-endian, and the unsigned casts keep the low byte's sign out of the high
    // one. Widening to int before abs lets -32768 give 32768. A trailing odd byte is ignored, and
    // a header alone gives 0.
    for (qsizetype i = 44; i + 1 < wav.size(); i += 2)
        peak = std::max(peak, std::abs(int(qint16(quint8(wav.at(i)) | (quint8(wav.at(i + 1)) << 8)))));
    return peak;
}

void RunsFixture::initTestCase()
{
    m_interviews = SpokenInterviews::make(m_media.path());
    QVERIFY2(m_interviews, qPrintable(m_interviews.error));
    QVERIFY(m_interviews.riverSpeech > 5.5 && m_interviews.laughSpeechLength > 5.5);

    // Any python3 found on PATH leaves a mark, so a run that must not touch Resolve can prove it.
    m_pythonMarker = m_bin.filePath(QStringLiteral("python3-started"));
    QFile shim(m_bin.filePath(QStringLiteral("python3")));
    QVERIFY(shim.open(QIODevice::WriteOnly));
    // The real interpreter is called by its full path, because a search of PATH would find this
    // script again.
    shim.write("#!/bin/sh\ntouch '" + m_pythonMarker.toUtf8() + "'\nexec /usr/bin/python3 \"$@\"\n");
    shim.close();
    shim.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("PATH", m_bin.path().toUtf8() + ':' + qgetenv("PATH"));
}

void RunsFixture::init()
{
    QDir(Paths::cacheDir()).removeRecursively();
    QDir(Paths::exportsDir()).removeRecursively();
    QFile::remove(m_pythonMarker);
    // As children of the fixture, old servers would otherwise live on until it is destroyed.
    delete m_server;
    m_server = new FakeHttpServer(this);
    QVERIFY(m_server->isListening());
    SpokenInterviews::useServer(*m_server);
}
