/*
 * Restacks sibling items one after another, so their parent holds them in list order.
 */
#include "TabOrder.h"

#include <QQuickItem>

void TabOrder::follow(const QVariantList& items)
{
    QQuickItem* previous = nullptr;
    for (const QVariant& entry : items) {
        auto* item = qobject_cast<QQuickItem*>(entry.value<QObject*>());
        // The first non-null item fixes the parent; skipped entries leave previous unchanged.
        if (!item || (previous && item->parentItem() != previous->parentItem()))
            continue;
        if (previous)
            item->stackAfter(previous);
        previous = item;
    }
}
