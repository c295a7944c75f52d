#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// The review views' formatters and small calculations, for QML.
class ReviewText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    Q_INVOKABLE static QString minutesText(double seconds);
    Q_INVOKABLE static QString secondsText(double seconds);
    Q_INVOKABLE static QString matchCount(int lines);
    // Escaped runs of the line with its matches marked, as styled text.
    Q_INVOKABLE static QString highlightedText(const QString& text, const QString& search,
                                               const QColor& plain, const QColor& accent);
    // The caption strip for `words` ({word, start, end} rows) at `time`:
    // {start, end, active (-1 for none), activePosition (-1), progress}.
    Q_INVOKABLE static QVariantMap captionWindow(const QVariant& words, double time);
};
