#pragma once

// Small file fixtures for tests: whole files written (with their folders) and read back.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTest>

namespace TestFiles {

// Fails the calling test when the file cannot be written whole.
inline void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Like write(), for callers that are not test functions (QML helpers, fixtures): false on failure.
[[nodiscard]] inline bool tryWrite(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A program file (owner may read, write and run it); false when it cannot be written.
[[nodiscard]] inline bool writeExecutable(const QString& path, const QByteArray& bytes)
{
    if (!tryWrite(path, bytes))
        return false;
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The file's bytes; empty when it cannot be read.
inline QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QString readText(const QString& path)
{
    return QString::fromUtf8(read(path));
}

// A file under tests/data, as text without its final line break (an answer a fake service sends,
// say); empty when it cannot be read.
inline QString dataText(const QString& relative)
{
    QString text = readText(QStringLiteral(ORELO_TEST_DATA_DIR "/") + relative);
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

} // namespace TestFiles
