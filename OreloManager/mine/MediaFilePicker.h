#pragma once

#include <QFileDialog>
#include <QList>
#include <QObject>
#include <QQuickItem>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// The setup page's open panel: several audio or video files in one go, folders not choosable,
// through the widget file dialog (the platform's own panel where it has one). It opens
// window-modal over the window of the item it is opened from, without a nested event loop, and
// starts in the folder the last chosen files came from, else the home folder. A panel that
// cannot open leaves a message in `errorText` instead.
class MediaFilePicker : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)

public:
    explicit MediaFilePicker(QObject* parent = nullptr);
    ~MediaFilePicker() override;

    [[nodiscard]] static QString title();
    // The dialog's filter: the extensions that the file list takes.
    [[nodiscard]] static QString nameFilter();
    // Where the next panel starts. The chosen folder is kept while the application runs, so a
    // setup page made anew still starts where the editor left off.
    [[nodiscard]] static QString startFolder();
    static void forgetLastFolder();

    // Shows the panel over `over`'s window; false (with `errorText` set) when it cannot be shown.
    // While it is open, a second call brings it to the front.
    Q_INVOKABLE bool open(QQuickItem* over = nullptr);

    [[nodiscard]] QString errorText() const { return m_errorText; }

signals:
    // The accepted files, in the panel's order; not sent when the panel is cancelled.
    void filesChosen(const QList<QUrl>& urls);
    void errorTextChanged();

private:
    void setErrorText(const QString& text);
    void chosen(const QStringList& paths);

    QPointer<QFileDialog> m_dialog;
    QString m_errorText;
};
