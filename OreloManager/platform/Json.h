#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>

// A strict reader for stored and exchanged records: a required key that is missing, null or of
// the wrong type fails the whole record with a message naming the key path ("segments[2].index");
// an integer field takes only whole numbers that fit; optional keys accept missing or null;
// unknown keys are ignored.
class JsonError : public std::runtime_error {
public:
    explicit JsonError(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }
    [[nodiscard]] const QString& message() const { return m_message; }

private:
    QString m_message;
};

class JsonReader {
public:
    explicit JsonReader(QJsonObject object, QString path = {});

    // Parse a document whose top level must be an object.
    [[nodiscard]] static JsonReader fromBytes(const QByteArray& bytes);

    [[nodiscard]] const QJsonObject& object() const { return m_object; }
    [[nodiscard]] const QString& path() const { return m_path; }
    [[nodiscard]] bool has(const QString& key) const; // present and not null

    [[nodiscard]] QString string(const QString& key) const;
    [[nodiscard]] double number(const QString& key) const;
    [[nodiscard]] std::int64_t integer(const QString& key) const;
    [[nodiscard]] int int32(const QString& key) const;
    [[nodiscard]] bool boolean(const QString& key) const;
    [[nodiscard]] JsonReader child(const QString& key) const;
    [[nodiscard]] QJsonArray array(const QString& key) const;
    [[nodiscard]] QStringList stringList(const QString& key) const;
    [[nodiscard]] QList<qint64> int64List(const QString& key) const;

    [[nodiscard]] std::optional<QString> optString(const QString& key) const;
    [[nodiscard]] std::optional<double> optNumber(const QString& key) const;
    [[nodiscard]] std::optional<std::int64_t> optInteger(const QString& key) const;
    [[nodiscard]] std::optional<int> optInt32(const QString& key) const;
    [[nodiscard]] std::optional<JsonReader> optChild(const QString& key) const;

    // A required list of records: each element must be an object, decoded by `decode`.
    template <class T>
    [[nodiscard]] QList<T> list(const QString& key, const std::function<T(const JsonReader&)>& decode) const
    {
        const QJsonArray items = array(key);
        QList<T> out;
        out.reserve(items.size());
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QString elementPath = keyPath(key) + QLatin1Char('[') + QString::number(i) + QLatin1Char(']');
            if (!items.at(i).isObject())
                throw JsonError(elementPath + QStringLiteral(": expected an object"));
            out.append(decode(JsonReader(items.at(i).toObject(), elementPath)));
        }
        return out;
    }

    [[nodiscard]] QString keyPath(const QString& key) const;

private:
    [[nodiscard]] QJsonValue required(const QString& key) const;
    [[nodiscard]] std::int64_t toInteger(const QJsonValue& v, const QString& where) const;

    QJsonObject m_object;
    QString m_path;
};

// Decode a whole document; on failure returns nullopt and puts the reason in *error.
template <class T>
[[nodiscard]] std::optional<T> decodeJson(const QByteArray& bytes, const std::function<T(const JsonReader&)>& decode,
                                          QString* error = nullptr)
{
    try {
        return decode(JsonReader::fromBytes(bytes));
    } catch (const JsonError& e) {
        if (error)
            *error = e.message();
        return std::nullopt;
    }
}

namespace Json {

// Reading side, for documents that are read by hand rather than through JsonReader: the one place
// that parses JSON text. Each returns nullopt, with the reason in *error, when the bytes are not
// JSON or (for the typed forms) when the top level is of another kind.
[[nodiscard]] std::optional<QJsonDocument> parse(const QByteArray& bytes, QString* error = nullptr);
[[nodiscard]] std::optional<QJsonObject> parseObject(const QByteArray& bytes, QString* error = nullptr);
[[nodiscard]] std::optional<QJsonArray> parseArray(const QByteArray& bytes, QString* error = nullptr);
// An array whose every element is an object: the form of most stored lists.
[[nodiscard]] std::optional<QJsonArray> parseObjectArray(const QByteArray& bytes, QString* error = nullptr);

// Writing side: absent optionals are left out.

// The records in order, each written by its toJson(); the other half of JsonReader::list.
template <class T>
[[nodiscard]] QJsonArray array(const QList<T>& records)
{
    QJsonArray out;
    for (const T& record : records)
        out.append(record.toJson());
    return out;
}

template <class T>
void putOptional(QJsonObject& object, const QString& key, const std::optional<T>& value)
{
    if (value)
        object.insert(key, QJsonValue(*value));
}
inline void putOptional(QJsonObject& object, const QString& key, const std::optional<std::int64_t>& value)
{
    if (value)
        object.insert(key, QJsonValue(static_cast<qint64>(*value)));
}

// Compact text, keys sorted (QJsonObject keeps them sorted).
[[nodiscard]] QByteArray compact(const QJsonValue& value);

// Pretty-printed text in the layout of a "pretty printed, sorted keys" encoder: two-space
// indent, `"key" : value`, keys sorted. Numbers use the shortest round-trip form.
[[nodiscard]] QByteArray pretty(const QJsonValue& value);

// A JSON string literal for `text` (quotes included); also a valid Python string literal.
[[nodiscard]] QByteArray quoted(const QString& text);

} // namespace Json
