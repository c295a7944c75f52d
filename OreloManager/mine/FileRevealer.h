#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqml.h>

// Shows files in the desktop's file manager. The results page reveals what it wrote through one
// of these; tests put a recorder in its place.
class FileRevealer : public QObject {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit FileRevealer(QObject* parent = nullptr);

    // Shows the file manager with `path` selected in its folder: the file manager's D-Bus
    // ShowItems call, or, where that is not answered, the folder opened with the desktop's opener.
    Q_INVOKABLE virtual void reveal(const QString& path);
    // Opens the folder with the desktop's opener.
    Q_INVOKABLE virtual void openFolder(const QString& path);

signals:
    // Nothing on this desktop could show `path` (the file or folder asked for): no file manager
    // answered and the desktop's opener is missing or found no program for the folder.
    void notShown(const QString& path);

protected:
    // Opens `folder` with the desktop's opener; `notShown(shown)` when that fails.
    void openWithDesktop(const QString& folder, const QString& shown);
};
