#pragma once
// What a sanitized program reported: AddressSanitizer, LeakSanitizer at exit and
// UndefinedBehaviorSanitizer, found by their own headings in its error output or in the files
// their log_path option writes, whatever the abort_on_error and exitcode options made of its end.

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QString>

namespace SanitizerReports {

// The first report in `output` and what follows it, or empty.
inline QString firstIn(const QString& output)
{
    static const QRegularExpression report(
        QStringLiteral("(^|\\n)(==\\d+==\\s*(ERROR|WARNING): \\w*Sanitizer\\b|SUMMARY: \\w*Sanitizer\\b|.*: runtime error: )"));
    const QRegularExpressionMatch match = report.match(output);
    return match.hasMatch() ? output.mid(match.capturedStart(2), 4000) : QString();
}

// The reports in the files of `folder` (a log_path's folder), each file's first with its name; the
// files are removed once read, so the next look sees only what came since.
inline QString takeFrom(const QString& folder)
{
    QString found;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        file.close();
        QFile::remove(file.fileName());
        // A file written there holds a report, whatever its heading.
        const QString report = firstIn(text);
        found += name + QStringLiteral(": ") + (report.isEmpty() ? text.left(4000) : report) + QLatin1Char('\n');
    }
    return found;
}

} // namespace SanitizerReports
