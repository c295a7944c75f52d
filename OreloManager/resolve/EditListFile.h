#pragma once

#include "Utf8Out.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <stdexcept>

// A failed write of an edit list, with the system's reason.
class EditListWriteError : public std::runtime_error {
public:
    explicit EditListWriteError(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }
    [[nodiscard]] const QString& localizedDescription() const { return m_message; }

private:
    QString m_message;
};

namespace EditListFile {

// Writes `text` as UTF-8, replacing the file at `path` whole or not at all.
// Throws EditListWriteError.
void write(const QString& path, const QString& text);
// Writes bytes that are already UTF-8 the same way.
void write(const QString& path, const QByteArray& bytes);
// Writes what `produce` appends, passed on to the file in chunks as it is made, the same way.
void write(const QString& path, const std::function<void(Utf8Out&)>& produce);

} // namespace EditListFile
