/*
 * Checks reading and writing of JSON: strict decoding into records with errors that name the path,
 * the plain parse functions, integers at the edges of 64 bits, and the exact text the writers
 * produce. The strict reader's table starts from one valid document and mostly changes a single
 * value in it through with(). decodeJson() then runs decodeRecord() over the bytes, and summary()
 * turns the record into one line, so a table column can hold either the expected record or the
 * expected error. The remaining tests pass their own small inputs and share nothing with each
 * other.
 */
#include "TestMain.h"

#include "platform/Json.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

// A small record in the shape the stored files have: required and optional fields, a nested
// object and a list of records.
struct Line {
    int index = 0;
    QString text;
    std::optional<QString> chapter;
};

struct Record {
    QString name;
    std::int64_t count = 0;
    double seconds = 0;
    bool done = false;
    // Absent and null both leave this empty; a value of another type is still an error.
    std::optional<int> rating;
    QString codec; // meta.codec
    QList<Line> lines;
};

// No read is followed by a check here. A bad value makes decodeJson() return nothing and put path
// and reason into its error, so the function can name the fields one after another as if they were
// all good.
Record decodeRecord(const JsonReader& r)
{
    Record out;
    out.name = r.string("name");
    out.count = r.integer("count");
    out.seconds = r.number("seconds");
    out.done = r.boolean("done");
    out.rating = r.optInt32("rating");
    // The child reader adds its key to the path of later errors: a missing codec reads
    // "meta.codec: missing", while a `meta` that is itself no object is reported as "meta:
    // expected an object".
    out.codec = r.child("meta").string("codec");
    // Each element gets a reader that knows its index, which is how a null text in the second line
    // becomes "lines[1].text: null".
    out.lines = r.list<Line>("lines", [](const JsonReader& l) {
        return Line{l.int32("index"), l.string("text"), l.optString("chapter")};
    });
    return out;
}

// One line for the whole record, so a wrong field shows in the comparison. kValid gives "Interview
// 2 12.5 1 - aac [0:a,1:b/One]": `done` prints as 1, the absent rating as "-", and only the second
// line has a chapter behind the slash.
QString summary(const Record& r)
{
    QStringList lines;
    for (const Line& l : r.lines)
        lines << QString::number(l.index) + ":" + l.text + (l.chapter ? "/" + *l.chapter : QString());
    // The last two texts go in with a single arg() call, which replaces both places in one pass,
    // so a percent sign in the codec cannot be taken for the place of the lines.
    return QStringLiteral("%1 %2 %3 %4 %5 %6 [%7]")
        .arg(r.name)
        .arg(r.count)
        .arg(r.seconds)
        .arg(r.done)
        .arg(r.rating ? QString::number(*r.rating) : QStringLiteral("-"))
        .arg(r.codec, lines.join(','));
}

// Has no rating, and no chapter in its first line, so the unchanged document already covers absent
// optional fields.
const char* const kValid = R"({"name":"Interview","count":2,"seconds":12.5,"done":true,"meta":{"codec":"aac"},
  "lines":[{"index":0,"text":"a"},{"index":1,"text":"b","chapter":"One"}]})";

// kValid with one key's value replaced (or removed when `value` is empty).
QByteArray with(const QString& path, const QByteArray& value)
{
    QJsonObject root = QJsonDocument::fromJson(kValid).object();
    // The value is wrapped in an array and taken out again because a JSON document may only have
    // an object or array at its top here: 42 is parsed as [42]. A value that is not valid JSON
    // would come out as Undefined, so rows must pass proper JSON, with quotes around strings.
    const QJsonValue replacement = value.isEmpty() ? QJsonValue(QJsonValue::Undefined)
                                                   : QJsonDocument::fromJson("[" + value + "]").array().at(0);
    // Three forms are understood: "name", "meta.codec" and "lines.1.text", the last with the
    // element's index in the middle.
    const QStringList parts = path.split('.');
    if (parts.size() == 1) {
        if (value.isEmpty())
            root.remove(path);
        else
            root[path] = replacement;
    } else if (parts[0] == "meta") {
        // toObject() returns a copy, so the changed object has to be stored back in the root or
        // the edit is lost.
        QJsonObject meta = root["meta"].toObject();
        // Both branches of the conditional need one type; remove() returns nothing, hence the cast
        // of the assignment to void.
        value.isEmpty() ? meta.remove(parts[1]) : void(meta[parts[1]] = replacement);
        root["meta"] = meta;
    } else { // lines.N.key
        QJsonArray lines = root["lines"].toArray();
        // Two copies deep: the line must go back into the array and the array into the root, in
        // that order.
        QJsonObject line = lines[parts[1].toInt()].toObject();
        value.isEmpty() ? line.remove(parts[2]) : void(line[parts[2]] = replacement);
        lines[parts[1].toInt()] = line;
        root["lines"] = lines;
    }
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

} // namespace

class TestJson : public QObject {
    Q_OBJECT
private slots:
    void strictReader_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("result"); // summary on success, else the error message

        QTest::addRow("valid") << QByteArray(kValid) << "Interview 2 12.5 1 - aac [0:a,1:b/One]";
        QTest::addRow("unknown keys ignored")
            << with("extra", R"({"anything":[1,2]})") << "Interview 2 12.5 1 - aac [0:a,1:b/One]";
        QTest::addRow("missing") << with("name", {}) << "name: missing";
        // For a required field null is an error of its own, told apart from a missing key; for an
        // optional one, such as the rating below, it counts as absent.
        QTest::addRow("null") << with("name", "null") << "name: null";
        QTest::addRow("wrong type") << with("name", "42") << "name: expected a string";
        QTest::addRow("bool for number") << with("seconds", "true") << "seconds: expected a number";
        QTest::addRow("number for bool") << with("done", "1") << "done: expected a boolean";
        // What counts is the value, not its spelling: 2.0 is whole and read as 2, while 2.5 is
        // refused. 1e300 is whole too but far outside 64 bits.
        QTest::addRow("integer 2.0") << with("count", "2.0") << "Interview 2 12.5 1 - aac [0:a,1:b/One]";
        QTest::addRow("integer 2.5") << with("count", "2.5") << "count: expected an integer";
        QTest::addRow("integer as text") << with("count", "\"2\"") << "count: expected an integer";
        QTest::addRow("integer 1e300") << with("count", "1e300") << "count: expected an integer";
        QTest::addRow("negative integer") << with("count", "-7") << "Interview -7 12.5 1 - aac [0:a,1:b/One]";
        // 3000000000 fits 64 bits but exceeds 2147483647, so the message names the narrower type.
        QTest::addRow("int32 too big")
            << with("lines.0.index", "3000000000") << "lines[0].index: expected a 32-bit integer";
        QTest::addRow("optional present") << with("rating", "4") << "Interview 2 12.5 1 4 aac [0:a,1:b/One]";
        QTest::addRow("optional null") << with("rating", "null") << "Interview 2 12.5 1 - aac [0:a,1:b/One]";
        QTest::addRow("optional wrong type") << with("rating", "\"4\"") << "rating: expected an integer";
        QTest::addRow("optional 4.5") << with("rating", "4.5") << "rating: expected an integer";
        QTest::addRow("nested missing") << with("meta.codec", {}) << "meta.codec: missing";
        QTest::addRow("nested wrong type") << with("meta", "[]") << "meta: expected an object";
        QTest::addRow("list element key") << with("lines.1.text", "null") << "lines[1].text: null";
        QTest::addRow("list element optional")
            << with("lines.1.chapter", "7") << "lines[1].chapter: expected a string";
        QTest::addRow("list element not an object") << with("lines", "[1]") << "lines[0]: expected an object";
        QTest::addRow("list missing") << with("lines", {}) << "lines: missing";
        QTest::addRow("top level array") << QByteArray("[]") << "expected a JSON object";
    }
    void strictReader()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, result);
        QString error;
        const auto record = decodeJson<Record>(json, decodeRecord, &error);
        QCOMPARE(record ? summary(*record) : error, result);
    }

    void invalidJsonFails()
    {
        QString error;
        QVERIFY(!decodeJson<Record>("{\"name\":", decodeRecord, &error));
        // Only the start is fixed; what follows it is left open.
        QVERIFY2(error.startsWith("invalid JSON: "), qPrintable(error));
    }

    // The hand readers' parse: what each form takes, and why it refuses the rest.
    void parseForms_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("document");    // Json::parse: "object", "array" or the error's start
        QTest::addColumn<QString>("object");      // Json::parseObject: its keys, or the error's start
        QTest::addColumn<QString>("objectArray"); // Json::parseObjectArray: its size, or the error's start
        QTest::addRow("object") << QByteArray(R"({"a":1,"b":[2]})") << "object" << "a,b" << "expected a JSON array";
        QTest::addRow("array of objects") << QByteArray(R"([{},{"x":1}])") << "array" << "expected a JSON object"
                                          << "2";
        // The text is a valid array, so parse() takes it; only parseObjectArray() looks at the
        // elements, and it names the first wrong one by its index, counted from 0.
        QTest::addRow("array with a number") << QByteArray(R"([{},3])") << "array" << "expected a JSON object"
                                             << "[1]: expected an object";
        QTest::addRow("cut off") << QByteArray(R"({"a":)") << "invalid JSON: " << "invalid JSON: "
                                 << "invalid JSON: ";
        QTest::addRow("empty") << QByteArray() << "invalid JSON: " << "invalid JSON: " << "invalid JSON: ";
        QTest::addRow("text after") << QByteArray(R"({} {})") << "invalid JSON: " << "invalid JSON: "
                                    << "invalid JSON: ";
    }
    void parseForms()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, document);
        QFETCH(QString, object);
        QFETCH(QString, objectArray);
        QString error;
        const auto parsed = Json::parse(json, &error);
        const QString kind = parsed ? (parsed->isObject() ? QStringLiteral("object") : QStringLiteral("array")) : error;
        QVERIFY2(kind.startsWith(document), qPrintable(kind));
        // Cleared before each further call, so a message left by the previous form cannot pass for
        // this one's.
        error.clear();
        const auto o = Json::parseObject(json, &error);
        // QJsonObject returns its keys sorted, which makes "a,b" a stable expectation.
        const QString keys = o ? o->keys().join(QLatin1Char(',')) : error;
        QVERIFY2(keys.startsWith(object), qPrintable(keys));
        error.clear();
        const auto a = Json::parseObjectArray(json, &error);
        const QString size = a ? QString::number(a->size()) : error;
        QVERIFY2(size.startsWith(objectArray), qPrintable(size));
    }

    // Integers beyond 2^53 must arrive exactly or be refused, never silently rounded.
    void largeIntegers_data()
    {
        QTest::addColumn<QByteArray>("number");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<qint64>("value");
        QTest::addRow("2^53") << QByteArray("9007199254740992") << true << qint64(9007199254740992);
        // The first whole number a double cannot hold: going through one would give
        // 9007199254740992, so this row fails if the reader ever converts that way.
        QTest::addRow("2^53 + 1") << QByteArray("9007199254740993") << true << qint64(9007199254740993);
        QTest::addRow("int64 max") << QByteArray("9223372036854775807") << true
                                   << std::numeric_limits<qint64>::max();
        QTest::addRow("int64 min") << QByteArray("-9223372036854775808") << true
                                   << std::numeric_limits<qint64>::min();
        // One above the largest 64-bit value. It must be refused, not wrapped to a negative number
        // or clamped to the maximum.
        QTest::addRow("2^63") << QByteArray("9223372036854775808") << false << qint64(0);
    }
    void largeIntegers()
    {
        QFETCH(QByteArray, number);
        QFETCH(bool, accepted);
        QFETCH(qint64, value);
        QString error;
        const auto n = decodeJson<std::int64_t>(
            "{\"n\":" + number + "}", [](const JsonReader& r) { return r.integer("n"); }, &error);
        // Tests whether a value is there, not whether it is nonzero.
        QCOMPARE(bool(n), accepted);
        if (accepted)
            QCOMPARE(qint64(*n), value);
        else
            QCOMPARE(error, "n: expected an integer");
    }

    void writersLeaveAbsentOptionalsOut()
    {
        QJsonObject o;
        Json::putOptional(o, "present", std::optional<QString>("x"));
        Json::putOptional(o, "absent", std::optional<QString>());
        Json::putOptional(o, "big", std::optional<std::int64_t>(std::int64_t(1) << 60));
        Json::putOptional(o, "none", std::optional<std::int64_t>());
        // Absent values leave no key at all, not a null. 2^60 is written with all its digits, and
        // "big" comes first because keys are sorted, whatever the order of the calls.
        QCOMPARE(Json::compact(o), R"({"big":1152921504606846976,"present":"x"})");
    }

    void prettyLayout()
    {
        // The keys are given out of order and must come out sorted. The text also pins that 2.0 is
        // written as 2, that an empty object still takes a blank line, that the small number keeps
        // its exponent form, and that no line break follows the last brace.
        const QJsonObject o{{"b", 1.5}, {"a", QJsonArray{1, 2.0, "x"}}, {"c", QJsonObject{}}, {"d", 1e-05}};
        QCOMPARE(Json::pretty(o), QByteArray("{\n"
                                             "  \"a\" : [\n"
                                             "    1,\n"
                                             "    2,\n"
                                             "    \"x\"\n"
                                             "  ],\n"
                                             "  \"b\" : 1.5,\n"
                                             "  \"c\" : {\n"
                                             "\n"
                                             "  },\n"
                                             "  \"d\" : 1e-05\n"
                                             "}"));
    }
};

ORELO_TEST_MAIN(TestJson)
#include "tst_json.moc"
