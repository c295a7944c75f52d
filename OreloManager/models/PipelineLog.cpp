#include "PipelineLog.h"

PipelineLog::PipelineLog(QString timestamp, QString text, LogKind kind)
    : timestamp(std::move(timestamp))
    , text(std::move(text))
    , kind(kind)
{
}

PipelineLog PipelineLog::make(const QString& text, LogKind kind)
{
    return PipelineLog(formatTimestamp(QDateTime::currentDateTime()), text, kind);
}

QString PipelineLog::formatTimestamp(const QDateTime& at)
{
    // Built by hand rather than through a date format, so no locale can change the digits.
    const QTime t = at.toLocalTime().time();
    return QStringLiteral("%1:%2").arg(t.minute(), 2, 10, QLatin1Char('0')).arg(t.second(), 2, 10, QLatin1Char('0'));
}
