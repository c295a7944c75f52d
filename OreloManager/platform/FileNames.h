#pragma once

#include <QString>
#include <QStringList>

// How files are named where several are shown together.
namespace FileNames {

// A file's name, with as many of its folders before it as it takes to tell it from every other
// file of `others` ("CARD_B/C0001.MOV"); the whole path when nothing shorter does. Entries equal to
// `path` are the file itself.
[[nodiscard]] QString distinctName(const QString& path, const QStringList& others);

} // namespace FileNames
