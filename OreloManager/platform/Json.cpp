/*
 * Reads JSON strictly and writes it back as text. The JsonReader getters fetch through required()
 * and throw JsonError with the key path, so one bad field ends the decoding of the record. The opt
 * getters ask has() first and then call their strict twin. The Json parse functions throw nothing
 * and hand back nullopt with a reason; fromBytes() joins the two styles by turning that reason
 * into an exception. On the writing side compact() leaves the layout to Qt, while pretty() walks
 * the value recursively and borrows compact() through quoted() for keys and strings.
 */
#include "Json.h"

#include "Numbers.h"

#include <QJsonParseError>

#include <cmath>

JsonReader::JsonReader(QJsonObject object, QString path)
    : m_object(std::move(object))
    , m_path(std::move(path))
{
}

JsonReader JsonReader::fromBytes(const QByteArray& bytes)
{
    // The reason carries no key path here, since nothing has been entered yet; the reader returned
    // has an empty path and so stands for the root.
    QString error;
    auto object = Json::parseObject(bytes, &error);
    if (!object)
        throw JsonError(error);
    return JsonReader(std::move(*object));
}

QString JsonReader::keyPath(const QString& key) const
{
    // At the root "title" stays "title"; in a reader whose path is "segments[2]", the key "index"
    // gives "segments[2].index".
    return m_path.isEmpty() ? key : m_path + QLatin1Char('.') + key;
}

bool JsonReader::has(const QString& key) const
{
    // A null counts as absent here, which is why the opt getters give nullopt for it instead of
    // failing.
    const auto it = m_object.constFind(key);
    return it != m_object.constEnd() && !it->isNull() && !it->isUndefined();
}

QJsonValue JsonReader::required(const QString& key) const
{
    // Missing and null both fail, but with different messages, so the two cases can be told apart
    // in an error text.
    const auto it = m_object.constFind(key);
    if (it == m_object.constEnd() || it->isUndefined())
        throw JsonError(keyPath(key) + QStringLiteral(": missing"));
    if (it->isNull())
        throw JsonError(keyPath(key) + QStringLiteral(": null"));
    return *it;
}

namespace {
[[noreturn]] void wrongType(const QString& where, const char* expected)
{
    throw JsonError(where + QStringLiteral(": expected ") + QLatin1String(expected));
}
} // namespace

QString JsonReader::string(const QString& key) const
{
    const QJsonValue v = required(key);
    if (!v.isString())
        wrongType(keyPath(key), "a string");
    return v.toString();
}

double JsonReader::number(const QString& key) const
{
    const QJsonValue v = required(key);
    if (!v.isDouble())
        wrongType(keyPath(key), "a number");
    return v.toDouble();
}

// Shared by integer() and int64List(); `where` is the complete path for the message, because a
// list element has no key of its own.
std::int64_t JsonReader::toInteger(const QJsonValue& v, const QString& where) const
{
    if (!v.isDouble())
        wrongType(where, "an integer");
    // Qt keeps integers that fit in 53 bits exactly; larger ones arrive as doubles.
    const QVariant var = v.toVariant();
    // A value held as an integer is returned directly, without a detour through double that could
    // round it beyond 2^53.
    if (var.typeId() == QMetaType::LongLong)
        return var.toLongLong();
    const double d = v.toDouble();
    // The test must come before the cast, which is undefined for a double outside the int64 range.
    // 3.0 passes and gives 3; 3.5 and 1e19 are refused.
    if (!Numbers::isWholeInt64(d))
        wrongType(where, "an integer");
    return static_cast<std::int64_t>(d);
}

std::int64_t JsonReader::integer(const QString& key) const
{
    return toInteger(required(key), keyPath(key));
}

int JsonReader::int32(const QString& key) const
{
    const std::int64_t v = integer(key);
    // A value such as 2147483648 is refused rather than wrapped to a negative int.
    if (v < INT32_MIN || v > INT32_MAX)
        wrongType(keyPath(key), "a 32-bit integer");
    return static_cast<int>(v);
}

bool JsonReader::boolean(const QString& key) const
{
    const QJsonValue v = required(key);
    if (!v.isBool())
        wrongType(keyPath(key), "a boolean");
    return v.toBool();
}

JsonReader JsonReader::child(const QString& key) const
{
    const QJsonValue v = required(key);
    if (!v.isObject())
        wrongType(keyPath(key), "an object");
    // The child takes its full path along, so an error several levels down still names the whole
    // route from the root.
    return JsonReader(v.toObject(), keyPath(key));
}

QJsonArray JsonReader::array(const QString& key) const
{
    const QJsonValue v = required(key);
    if (!v.isArray())
        wrongType(keyPath(key), "an array");
    return v.toArray();
}

QStringList JsonReader::stringList(const QString& key) const
{
    const QJsonArray items = array(key);
    QStringList out;
    out.reserve(items.size());
    // One element that is not a string, null included, fails the whole list, with its index in the
    // message: "names[1]: expected a string".
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (!items.at(i).isString())
            wrongType(keyPath(key) + QLatin1Char('[') + QString::number(i) + QLatin1Char(']'), "a string");
        out.append(items.at(i).toString());
    }
    return out;
}

QList<qint64> JsonReader::int64List(const QString& key) const
{
    const QJsonArray items = array(key);
    QList<qint64> out;
    out.reserve(items.size());
    // A null element fails as well: it does not pass through required(), but toInteger() refuses
    // whatever is not a number.
    for (qsizetype i = 0; i < items.size(); ++i)
        out.append(toInteger(items.at(i), keyPath(key) + QLatin1Char('[') + QString::number(i) + QLatin1Char(']')));
    return out;
}

std::optional<QString> JsonReader::optString(const QString& key) const
{
    // Only a missing or null key gives nullopt. A value that is present but of the wrong type
    // still throws from string(), and the other opt getters below follow the same pattern.
    return has(key) ? std::optional(string(key)) : std::nullopt;
}
std::optional<double> JsonReader::optNumber(const QString& key) const
{
    return has(key) ? std::optional(number(key)) : std::nullopt;
}
std::optional<std::int64_t> JsonReader::optInteger(const QString& key) const
{
    return has(key) ? std::optional(integer(key)) : std::nullopt;
}
std::optional<int> JsonReader::optInt32(const QString& key) const
{
    return has(key) ? std::optional(int32(key)) : std::nullopt;
}
std::optional<JsonReader> JsonReader::optChild(const QString& key) const
{
    return has(key) ? std::optional(child(key)) : std::nullopt;
}

namespace Json {

// `error` is written on failure only; after a success it keeps whatever the caller had in it.
std::optional<QJsonDocument> parse(const QByteArray& bytes, QString* error)
{
    QJsonParseError parseError{};
    QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = QStringLiteral("invalid JSON: ") + parseError.errorString();
        return std::nullopt;
    }
    return document;
}

std::optional<QJsonObject> parseObject(const QByteArray& bytes, QString* error)
{
    const auto document = parse(bytes, error);
    // parse() has already filled in the reason, so it is passed on unchanged.
    if (!document)
        return std::nullopt;
    if (!document->isObject()) {
        if (error)
            *error = QStringLiteral("expected a JSON object");
        return std::nullopt;
    }
    return document->object();
}

std::optional<QJsonArray> parseArray(const QByteArray& bytes, QString* error)
{
    const auto document = parse(bytes, error);
    if (!document)
        return std::nullopt;
    if (!document->isArray()) {
        if (error)
            *error = QStringLiteral("expected a JSON array");
        return std::nullopt;
    }
    return document->array();
}

std::optional<QJsonArray> parseObjectArray(const QByteArray& bytes, QString* error)
{
    auto array = parseArray(bytes, error);
    if (!array)
        return std::nullopt;
    // A single element of another kind rejects the whole array and is named by its index, as in
    // "[1]: expected an object". An empty array passes.
    for (qsizetype i = 0; i < array->size(); ++i) {
        if (!array->at(i).isObject()) {
            if (error)
                *error = QStringLiteral("[%1]: expected an object").arg(i);
            return std::nullopt;
        }
    }
    return array;
}

QByteArray compact(const QJsonValue& value)
{
    // QJsonDocument takes only an object or an array as its top level, so these two go straight in
    // and scalars need the detour below.
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // Scalars: wrap and strip the brackets.
    QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // The number 42 is written as [42]; dropping the first and last byte leaves 42.
    return wrapped.mid(1, wrapped.size() - 2);
}

namespace {

void writeNumber(QByteArray& out, double d)
{
    if (!std::isfinite(d)) {
        out += "null"; // JSON has no NaN or infinity
        return;
    }
    // Whole numbers below 1e15 in size are written without a decimal point, so 12.0 gives "12"
    // where shortest() would give "12.0". From 1e15 on shortest() decides the form.
    if (Numbers::isWholeInt64(d) && std::fabs(d) < 1e15) {
        out += QByteArray::number(static_cast<qlonglong>(d));
        return;
    }
    out += Numbers::shortest(d).toLatin1();
}

// Appends `v` to `out`. The caller has already written the indent or the key before it, so each
// branch starts right at the value.
void writePretty(QByteArray& out, const QJsonValue& v, int depth)
{
    // Entries sit one level deeper than the bracket that closes them: at depth 1 they get four
    // spaces and the closing bracket two.
    const QByteArray indent(2 * (depth + 1), ' ');
    const QByteArray closing(2 * depth, ' ');
    switch (v.type()) {
    case QJsonValue::Object: {
        const QJsonObject o = v.toObject();
        // An empty object or array still spans lines, with a blank one between its brackets; the
        // general path would give the same text only by accident of its loop, so it is spelled
        // out.
        if (o.isEmpty()) {
            out += "{\n\n" + closing + "}";
            return;
        }
        out += "{\n";
        bool first = true;
        for (auto it = o.constBegin(); it != o.constEnd(); ++it) { // QJsonObject iterates sorted
            // The comma is written before each entry but the first, so none is left trailing after
            // the last.
            if (!first)
                out += ",\n";
            first = false;
            out += indent + quoted(it.key()) + " : ";
            writePretty(out, it.value(), depth + 1);
        }
        out += "\n" + closing + "}";
        return;
    }
    case QJsonValue::Array: {
        const QJsonArray a = v.toArray();
        if (a.isEmpty()) {
            out += "[\n\n" + closing + "]";
            return;
        }
        out += "[\n";
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (i)
                out += ",\n";
            out += indent;
            writePretty(out, a.at(i), depth + 1);
        }
        out += "\n" + closing + "]";
        return;
    }
    case QJsonValue::Double: {
        // Integers are taken out as such, for the same reason as in toInteger(): large ones would
        // lose digits as a double.
        const QVariant var = v.toVariant();
        if (var.typeId() == QMetaType::LongLong)
            out += QByteArray::number(var.toLongLong());
        else
            writeNumber(out, v.toDouble());
        return;
    }
    case QJsonValue::String:
        out += quoted(v.toString());
        return;
    case QJsonValue::Bool:
        out += v.toBool() ? "true" : "false";
        return;
    // Null and undefined values both end up as null.
    default:
        out += "null";
        return;
    }
}

} // namespace

QByteArray pretty(const QJsonValue& value)
{
    QByteArray out;
    writePretty(out, value, 0);
    return out;
}

// Relies on compact() unwrapping a scalar: the text a"b comes back as "a\"b", with its outer
// quotes and the escape in place.
QByteArray quoted(const QString& text)
{
    return compact(QJsonValue(text));
}

} // namespace Json
