#include "MediaFilePicker.h"

#include "DroppedFilesModel.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>

Q_LOGGING_CATEGORY(lcFilePicker, "orelo.filepicker")

namespace {

QString& lastFolder()
{
    static QString folder;
    return folder;
}

} // namespace

MediaFilePicker::MediaFilePicker(QObject* parent)
    : QObject(parent)
{
}

MediaFilePicker::~MediaFilePicker()
{
    // The page that made the picker is gone: its panel goes with it, unanswered.
    if (m_dialog) {
        m_dialog->disconnect(this);
        delete m_dialog.data();
    }
}

QString MediaFilePicker::title()
{
    return QStringLiteral("Select audio or video files to mine");
}

QString MediaFilePicker::nameFilter()
{
    QStringList patterns;
    for (const QString& extension : DroppedFilesModel::acceptedExtensions())
        patterns.append(QStringLiteral("*.") + extension);
    std::sort(patterns.begin(), patterns.end());
    return QStringLiteral("Audio and video files (%1)").arg(patterns.join(QLatin1Char(' ')));
}

QString MediaFilePicker::startFolder()
{
    const QString& folder = lastFolder();
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    return QDir::homePath();
}

void MediaFilePicker::forgetLastFolder()
{
    lastFolder().clear();
}

bool MediaFilePicker::open(QQuickItem* over)
{
    if (m_dialog) {
        m_dialog->raise();
        m_dialog->activateWindow();
        return true;
    }
    // Widgets need a QApplication; a program started with a plain QGuiApplication has no panel.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        qCWarning(lcFilePicker) << "No file dialog without a QApplication";
        setErrorText(QStringLiteral("The file browser could not be opened. Drop the files here instead."));
        return false;
    }

    auto* dialog = new QFileDialog(nullptr, title(), startFolder(), nameFilter());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setOption(QFileDialog::ReadOnly);
    // Over the application's window: the window manager keeps it in front, and window-modal
    // blocks only that window while the rest of the application runs on.
    if (QQuickWindow* window = over ? over->window() : nullptr) {
        dialog->winId();
        if (QWindow* handle = dialog->windowHandle())
            handle->setTransientParent(window);
    }
    // The widget dialog sends only the paths of what was chosen (no URLs); so does the platform's.
    connect(dialog, &QFileDialog::filesSelected, this, &MediaFilePicker::chosen);
    // Closed, the dialog is only waiting to be deleted: the next open() makes a new one.
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        dialog->disconnect(this);
        m_dialog = nullptr;
    });
    m_dialog = dialog;
    setErrorText({});
    dialog->open();
    return true;
}

void MediaFilePicker::chosen(const QStringList& paths)
{
    QList<QUrl> urls;
    urls.reserve(paths.size());
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    if (!paths.isEmpty())
        lastFolder() = QFileInfo(paths.constLast()).absolutePath();
    emit filesChosen(urls);
}

void MediaFilePicker::setErrorText(const QString& text)
{
    if (m_errorText == text)
        return;
    m_errorText = text;
    emit errorTextChanged();
}
