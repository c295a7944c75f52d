/*
 * Validates XML held in memory by writing it to a temporary file and running xmllint on that. The
 * two callers of lint differ only in the options and suffix they pass, and get back either nothing
 * or a text fit for a test's failure message.
 */
#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Runs xmllint on a document; an empty answer means it passed.
namespace XmlCheck {

inline QString lint(const QString& document, const QStringList& options, const QString& suffix)
{
    // Deleted with its file on return, so a failure text has to carry the document itself.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("document") + suffix);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write ") + path;
    file.write(document.toUtf8());
    // Closing flushes the buffered bytes, so that xmllint reads the whole document.
    file.close();

    QProcess lint;
    // xmllint complains on standard error; merged, its complaints reach the single readAll below.
    lint.setProcessChannelMode(QProcess::MergedChannels);
    lint.start(QStringLiteral("xmllint"), QStringList{QStringLiteral("--nonet"), QStringLiteral("--noout")} + options
                                              + QStringList{path});
    if (!lint.waitForFinished(60000))
        return QStringLiteral("xmllint did not finish: ") + lint.errorString();
    if (lint.exitStatus() == QProcess::NormalExit && lint.exitCode() == 0)
        return {};
    return QString::fromUtf8(lint.readAll()) + QStringLiteral("\n--- document ---\n") + document;
}

// Problems of an FCPXML document against the 1.11 DTD.
inline QString fcpxmlProblems(const QString& document)
{
    return lint(document,
                {QStringLiteral("--dtdvalid"), QStringLiteral(ORELO_TEST_DATA_DIR "/FCPXMLv1_11.dtd")},
                QStringLiteral(".fcpxml"));
}

// Problems of any XML document: only well-formedness.
inline QString wellFormedProblems(const QString& document)
{
    return lint(document, {}, QStringLiteral(".xml"));
}

} // namespace XmlCheck
