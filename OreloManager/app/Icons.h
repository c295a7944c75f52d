#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

// The symbol names the views use ("play.fill", "trash", …), each drawn with one glyph of the
// bundled Material Icons font that carries the same meaning.
class Icons : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString family READ family CONSTANT)

public:
    struct Entry {
        const char* symbol;   // the name the views use
        const char* material; // the Material Icons name, for the reader
        char16_t codePoint;
    };

    explicit Icons(QObject* parent = nullptr);
    static Icons* create(QQmlEngine*, QJSEngine*);

    [[nodiscard]] static const QList<Entry>& table();
    [[nodiscard]] static QString family();

    // The glyph for a symbol name; empty (and a warning) for a name the table lacks.
    Q_INVOKABLE static QString glyph(const QString& symbol);
    Q_INVOKABLE static bool contains(const QString& symbol);
};
