#pragma once

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// Tab goes through a parent's children in the order the parent holds them. A list keeps its cards
// in the order it made them, which after a move or a reuse is not the order they are shown in.
class TabOrder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // Puts the items, siblings of one parent, in the Tab order they are listed in. Empty entries
    // and items of another parent are passed over.
    Q_INVOKABLE static void follow(const QVariantList& items);
};
