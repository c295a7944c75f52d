/*
 * Stands between QML and the review page's plain C++ helpers, turning script values into their
 * types and their results back into values QML reads. The text functions forward their arguments
 * as they are, while captionWindow unpacks the word rows, asks CaptionWindow for the strip at a
 * time and packs the answer into a map. No state is kept between calls.
 */
#include "ReviewText.h"

#include "ReviewFormat.h"
#include "TranscriptSearch.h"
#include "WordTimings.h"

#include <QJSValue>

QString ReviewText::minutesText(double seconds)
{
    return ReviewFormat::minutesText(seconds);
}

QString ReviewText::secondsText(double seconds)
{
    return ReviewFormat::secondsText(seconds);
}

QString ReviewText::matchCount(int lines)
{
    return ReviewFormat::matchCount(lines);
}

QString ReviewText::highlightedText(const QString& text, const QString& search, const QColor& plain,
                                    const QColor& accent)
{
    return TranscriptSearch::highlightedText(text, search, plain, accent);
}

QVariantMap ReviewText::captionWindow(const QVariant& words, double time)
{
    // An array from script can arrive wrapped in a QJSValue; toVariant() yields the plain list
    // walked below.
    QVariant plain = words;
    if (plain.metaType() == QMetaType::fromType<QJSValue>())
        plain = plain.value<QJSValue>().toVariant();
    QList<WordTimestampData> list;
    // A row lacking a key stays in the list with empty text or 0 s, so list positions remain those
    // of the caller's rows.
    for (const QVariant& row : plain.toList()) {
        const QVariantMap map = row.toMap();
        WordTimestampData word;
        word.word = map.value(QStringLiteral("word")).toString();
        word.start = map.value(QStringLiteral("start")).toDouble();
        word.end = map.value(QStringLiteral("end")).toDouble();
        list.append(word);
    }
    const CaptionWindow window = CaptionWindow::at(list, time);
    return {{QStringLiteral("start"), static_cast<int>(window.start)},
            {QStringLiteral("end"), static_cast<int>(window.end)},
            {QStringLiteral("active"), static_cast<int>(window.activeIndex.value_or(-1))},
            {QStringLiteral("activePosition"), static_cast<int>(window.activePosition().value_or(-1))},
            {QStringLiteral("progress"), window.progress}};
}
