/*
 * Turns a QML value into a StorySegment, passing a ready one through and sending a plain object
 * through the same JSON parsing as stored segments.
 */
#include "SegmentValues.h"

#include <QJSValue>
#include <QJsonObject>

std::optional<StorySegment> storySegmentFromValue(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<StorySegment>())
        return value.value<StorySegment>();
    QVariant plain = value;
    // A script object arrives wrapped and must become a map before the type check below.
    if (plain.metaType() == QMetaType::fromType<QJSValue>())
        plain = plain.value<QJSValue>().toVariant();
    if (plain.metaType() != QMetaType::fromType<QVariantMap>())
        return std::nullopt;
    try {
        return StorySegment::fromJson(JsonReader(QJsonObject::fromVariantMap(plain.toMap())));
    } catch (const JsonError&) {
        return std::nullopt;
    }
}
