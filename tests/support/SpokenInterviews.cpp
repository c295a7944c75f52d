#include "SpokenInterviews.h"

#include "MediaFixtures.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace SpokenInterviews {

Media make(const QString& folder)
{
    Media m;
    const QDir dir(folder);
    const auto riverSpeech = MediaFixtures::speech(folder, kRiverText, 48000, QStringLiteral("river-speech.wav"));
    const auto laughSpeech = MediaFixtures::speech(folder, kLaughText, 48000, QStringLiteral("laugh-speech.wav"));
    if (!riverSpeech || !laughSpeech) {
        m.error = riverSpeech.error + laughSpeech.error;
        return m;
    }
    m.riverSpeech = durationOf(riverSpeech.path);
    m.laughSpeechLength = durationOf(laughSpeech.path);
    m.laughSpeech = laughSpeech.path;
    const QString river = dir.filePath(QStringLiteral("river.wav"));
    const auto madeRiver = MediaFixtures::ffmpeg({QStringLiteral("-i"), riverSpeech.path, QStringLiteral("-af"),
                                                  QStringLiteral("apad=pad_dur=3"), QStringLiteral("-write_bext"),
                                                  QStringLiteral("1"), QStringLiteral("-metadata"),
                                                  QStringLiteral("time_reference=%1").arg(qint64(3600) * 48000), river},
                                                 river);
    const auto madeLaugh = MediaFixtures::video(folder, m.laughSpeechLength + 3, QString(), 25,
                                                QStringLiteral("laugh.mov"), laughSpeech.path);
    if (!madeRiver || !madeLaugh) {
        m.error = madeRiver.error + madeLaugh.error;
        return m;
    }
    m.river = madeRiver.path;
    m.laugh = madeLaugh.path;
    m.riverLength = durationOf(m.river);
    m.laughLength = durationOf(m.laugh);
    return m;
}

double durationOf(const QString& path)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-show_entries"),
                                              QStringLiteral("format=duration"), QStringLiteral("-of"),
                                              QStringLiteral("csv=p=0"), path});
    ffprobe.waitForFinished(60000);
    return ffprobe.readAllStandardOutput().trimmed().toDouble();
}

QJsonObject line(double start, double end, const QString& text)
{
    return {{QStringLiteral("start"), start}, {QStringLiteral("end"), end}, {QStringLiteral("text"), text}};
}

QJsonObject wordsAnswer(const QString& text, double first, double step)
{
    QJsonArray out;
    double t = first;
    for (const QString& w : text.split(QLatin1Char(' '))) {
        out.append(QJsonObject{{QStringLiteral("word"), w}, {QStringLiteral("start"), t}, {QStringLiteral("end"), t + step * 0.8}});
        t += step;
    }
    return {{QStringLiteral("text"), text}, {QStringLiteral("words"), out}};
}

FakeHttpServer::Response messagesAnswer(const QJsonObject& story)
{
    const QString text = QStringLiteral("```json\n") + QString::fromUtf8(QJsonDocument(story).toJson()) + QStringLiteral("\n```");
    return FakeHttpServer::json(QJsonObject{
        {QStringLiteral("id"), QStringLiteral("msg_1")},
        {QStringLiteral("type"), QStringLiteral("message")},
        {QStringLiteral("role"), QStringLiteral("assistant")},
        {QStringLiteral("content"),
         QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}}}},
        {QStringLiteral("stop_reason"), QStringLiteral("end_turn")}});
}

void useTestKeys()
{
    qputenv("OPENAI_API_KEY", "sk-test-openai-0123456789abcdefghijklmnopqrstuvwxyz");
    qputenv("ANTHROPIC_API_KEY", "sk-ant-test-0123456789abcdefghijklmnopqrstuvwxyz");
}

void useServer(const FakeHttpServer& server)
{
    useTestKeys();
    qputenv("OPENAI_BASE_URL", server.baseUrl().toUtf8());
    qputenv("ANTHROPIC_BASE_URL", server.baseUrl().toUtf8());
}

} // namespace SpokenInterviews
