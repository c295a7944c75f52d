#include "WordTimings.h"

#include "platform/Json.h"
#include "platform/Numbers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace {

bool allObjects(const QJsonArray& array)
{
    return std::all_of(array.begin(), array.end(), [](const QJsonValue& value) { return value.isObject(); });
}

} // namespace

namespace WordTimings {

bool load(const QByteArray& content, WordTimingCache& cache)
{
    const auto elements = Json::parseObjectArray(content);
    if (!elements)
        return false;
    for (const QJsonValue& element : *elements) {
        const QJsonObject object = element.toObject();
        const QJsonValue index = object.value(QStringLiteral("segmentIndex"));
        const QJsonValue words = object.value(QStringLiteral("words"));
        if (!index.isDouble() || !Numbers::isWholeInt64(index.toDouble()) || !words.isArray() ||
            !allObjects(words.toArray()))
            continue;
        QList<WordTimestampData> list;
        for (const QJsonValue& value : words.toArray()) {
            const QJsonObject word = value.toObject();
            const QJsonValue text = word.value(QStringLiteral("word"));
            const QJsonValue start = word.value(QStringLiteral("start"));
            const QJsonValue end = word.value(QStringLiteral("end"));
            if (!text.isString() || !start.isDouble() || !end.isDouble())
                continue;
            WordTimestampData record;
            record.word = text.toString();
            record.start = start.toDouble();
            record.end = end.toDouble();
            list.append(record);
        }
        cache.insert(Numbers::toInt64(index.toDouble()), list);
    }
    return true;
}

} // namespace WordTimings

CaptionWindow CaptionWindow::at(const QList<WordTimestampData>& words, double time)
{
    CaptionWindow window;
    for (qsizetype i = words.size() - 1; i >= 0; --i) {
        if (words[i].start <= time) {
            window.activeIndex = i;
            break;
        }
    }
    const qsizetype n = words.size();
    const qsizetype a = window.activeIndex.value_or(0);
    window.start = std::max<qsizetype>(0, a - 3);
    window.end = std::min(n, window.start + width);
    window.start = std::max<qsizetype>(0, window.end - width);

    const double total = std::max(words.isEmpty() ? 1.0 : words.last().end, 0.01);
    const double progress = time / total;
    // A NaN time or total leaves the bar empty.
    window.progress = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
    return window;
}
