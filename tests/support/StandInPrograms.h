#pragma once

// Stand-in programs first on PATH for the life of the object: a test puts a small script where
// the code under test looks for ffmpeg, python3 and the like.
//
//   StandInPrograms tools;
//   tools.add("ffmpeg", "#!/bin/sh\nexit 3\n");
#include "TestFiles.h"

#include <QTemporaryDir>

class StandInPrograms {
public:
    StandInPrograms()
        : m_oldPath(qgetenv("PATH"))
    {
        qputenv("PATH", m_dir.path().toUtf8() + ':' + m_oldPath);
    }
    StandInPrograms(const QString& name, const QString& script)
        : StandInPrograms()
    {
        add(name, script);
    }
    ~StandInPrograms() { qputenv("PATH", m_oldPath); }
    StandInPrograms(const StandInPrograms&) = delete;
    StandInPrograms& operator=(const StandInPrograms&) = delete;

    // False when the program file cannot be written.
    bool add(const QString& name, const QString& script)
    {
        return TestFiles::writeExecutable(m_dir.filePath(name), script.toUtf8());
    }
    // A path in the programs' folder, for files the scripts leave behind.
    [[nodiscard]] QString marker(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldPath;
};
