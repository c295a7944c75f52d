#pragma once

// What the road tests read off the real window: its items, found by name, and the file dialog;
// and the account the loopback service answers for any token.

#include "FakeHttpServer.h"

#include <QApplication>
#include <QFileDialog>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QQuickItem>
#include <QString>

#include <functional>

namespace RoadWindow {

// Every item below `root`, visual children and object children alike, depth first. `visit`
// returns false to leave an item's children out.
inline void collect(QObject* root, const std::function<bool(QObject*)>& visit)
{
    if (!root || !visit(root))
        return;
    QList<QObject*> next;
    if (auto* item = qobject_cast<QQuickItem*>(root)) {
        for (QQuickItem* child : item->childItems())
            next.append(child);
    }
    for (QObject* child : root->children()) {
        if (!next.contains(child))
            next.append(child);
    }
    for (QObject* child : std::as_const(next))
        collect(child, visit);
}

inline QQuickItem* findItem(QObject* root, const QString& name, bool visibleOnly = true)
{
    QQuickItem* found = nullptr;
    collect(root, [&](QObject* o) {
        if (found)
            return false;
        auto* item = qobject_cast<QQuickItem*>(o);
        if (item && item->objectName() == name && (!visibleOnly || item->isVisible())) {
            found = item;
            return false;
        }
        return true;
    });
    return found;
}

inline QFileDialog* openFileDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// The signed-in account the maker's service answers on /api/v1/me.
inline void serveAccount(FakeHttpServer& service)
{
    service.setDefault("GET", QStringLiteral("/api/v1/me"),
                       FakeHttpServer::json(QJsonObject{{QStringLiteral("id"), QStringLiteral("u1")},
                                                        {QStringLiteral("name"), QStringLiteral("Ada")},
                                                        {QStringLiteral("email"), QStringLiteral("ada@example.com")},
                                                        {QStringLiteral("credits"), 1250},
                                                        {QStringLiteral("plan"), QStringLiteral("Pro")}}));
}

} // namespace RoadWindow
