#pragma once

#include "platform/Json.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// Helpers for the record tests: JSON fixtures written as text, and a round-trip row that
// checks the writer against the fixture and the reader by writing back what it read (together
// they catch a field read from or written to the wrong key).
namespace RecordTest {

inline QJsonObject object(const char* json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        qFatal("bad fixture: %s", json);
    return doc.object();
}

template <class T>
QJsonObject reread(const QJsonObject& json)
{
    try {
        return T::fromJson(JsonReader(json)).toJson();
    } catch (const JsonError& e) {
        return QJsonObject{{QStringLiteral("decode failed"), e.message()}};
    }
}

// Columns: written, reread, expected.
inline void roundTripColumns()
{
    QTest::addColumn<QJsonObject>("written");
    QTest::addColumn<QJsonObject>("reread");
    QTest::addColumn<QJsonObject>("expected");
}

template <class T>
void addRoundTrip(const char* name, const T& record, const char* json)
{
    const QJsonObject expected = object(json);
    QTest::addRow("%s", name) << record.toJson() << reread<T>(expected) << expected;
}

inline void checkRoundTrip()
{
    QFETCH(QJsonObject, written);
    QFETCH(QJsonObject, reread);
    QFETCH(QJsonObject, expected);
    // Compared as text (sorted keys) so a failure shows both documents.
    QCOMPARE(Json::compact(written), Json::compact(expected));
    QCOMPARE(Json::compact(reread), Json::compact(expected));
}

// Runs `decode` on the fixture and returns the error text, or a null string when it decoded.
template <class Decode>
QString failure(const char* json, Decode decode)
{
    try {
        (void)decode(JsonReader(object(json)));
    } catch (const JsonError& e) {
        return e.message();
    }
    return {};
}

} // namespace RecordTest
