#pragma once

#include <QList>
#include <QVariant>
#include <QVariantList>

#include <optional>

// How records hand lists and optional fields to QML: a list becomes a JS array of the record
// values, an absent optional becomes undefined.
namespace ModelVariant {

template <class T>
[[nodiscard]] QVariantList list(const QList<T>& items)
{
    QVariantList out;
    out.reserve(items.size());
    for (const T& item : items)
        out.append(QVariant::fromValue(item));
    return out;
}

template <class T>
[[nodiscard]] QVariant optional(const std::optional<T>& value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

} // namespace ModelVariant
