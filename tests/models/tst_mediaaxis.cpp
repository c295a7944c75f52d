// The running axis of a run's media: locating times, laying files end to end, its JSON form.
#include "TestMain.h"

#include "models/MediaAxis.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cmath>

// Lets optional text serve as a data column, since addColumn and QFETCH look a value's type up in
// Qt's meta-type system.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestMediaAxis : public QObject {
    Q_OBJECT

    // /a holds 0–10, /none gave no audio, /b holds 10–25 (heard on its second stream's left channel).
    const MediaAxis m_axis{{AxisFile{"/a", 0, 10}, AxisFile{"/none", 10, 10}, AxisFile{"/b", 10, 25, std::nullopt, 1, 0}}};

private slots:
    // A row with an empty path expects no hit at all. Its fileTime of 0.0 only fills the column,
    // because locate() returns before comparing it.
    void locate_data()
    {
        QTest::addColumn<double>("time");
        QTest::addColumn<std::optional<QString>>("path");
        QTest::addColumn<double>("fileTime");
        QTest::addRow("start of the axis") << 0.0 << std::optional<QString>("/a") << 0.0;
        QTest::addRow("just before a boundary") << 9.999 << std::optional<QString>("/a") << 9.999;
        // Three files touch 10.0: /a ends there, /none spans 10 to 10, and /b starts there. An
        // inner boundary belongs to the file that begins on it and has length, so the time inside
        // /b is 10 - 10 = 0.
        QTest::addRow("a file of no length holds nothing") << 10.0 << std::optional<QString>("/b") << 0.0;
        QTest::addRow("inside the second file") << 12.5 << std::optional<QString>("/b") << 2.5;
        // The last file also owns its end, unlike the inner files: 25 - 10 = 15 is still a hit,
        // while 25.01 is not.
        QTest::addRow("the very end") << 25.0 << std::optional<QString>("/b") << 15.0;
        QTest::addRow("past the end") << 25.01 << std::optional<QString>() << 0.0;
        QTest::addRow("before the start") << -1.0 << std::optional<QString>() << 0.0;
        // Every ordered comparison with NaN is false, so a range check that only rejects "below
        // start" or "above end" would let it through.
        QTest::addRow("not a number") << std::nan("") << std::optional<QString>() << 0.0;
        QTest::addRow("infinite") << HUGE_VAL << std::optional<QString>() << 0.0;
    }
    void locate()
    {
        QFETCH(double, time);
        QFETCH(std::optional<QString>, path);
        QFETCH(double, fileTime);
        const auto hit = m_axis.locate(time);
        QCOMPARE(hit.has_value(), path.has_value());
        // The optional may only be dereferenced when it holds a hit, so rows that expect none stop
        // here.
        if (!hit)
            return;
        QCOMPARE(hit->path, *path);
        QCOMPARE(hit->fileTime, fileTime);
        // The index counts all files, the one without length included: a hit in /b must give 2,
        // not 1.
        QCOMPARE(m_axis.files().at(hit->fileIndex).path, *path);
    }

    void toAxis()
    {
        // The reverse of locate(): /b starts at 10, so 3 seconds into it is 13 on the axis. The
        // file can be named by path or by index; an unknown path, an index past the three files
        // and a time that is not a number each give nothing.
        QCOMPARE(m_axis.toAxis(QStringLiteral("/b"), 3), std::optional<double>(13));
        QVERIFY(!m_axis.toAxis(QStringLiteral("/c"), 3));
        QVERIFY(!m_axis.toAxis(7, 3));
        QVERIFY(!m_axis.toAxis(0, std::nan("")));
    }

    void endToEnd()
    {
        // Three lengths are given for four paths. Only the 4 counts; the other files become zero
        // long but keep their place, so /d still starts at 4 and the whole axis lasts 4.
        const MediaAxis laid = MediaAxis::endToEnd({"/a", "/b", "/c", "/d"}, {4, std::nan(""), -3});
        QCOMPARE(laid.paths(), (QStringList{"/a", "/b", "/c", "/d"}));
        QCOMPARE(laid.files().at(1).duration(), 0.0); // not a number
        QCOMPARE(laid.files().at(2).duration(), 0.0); // negative
        QCOMPARE(laid.files().at(3).duration(), 0.0); // no length given
        QCOMPARE(laid.files().at(3).start, 4.0);
        QCOMPARE(laid.duration(), 4.0);
        QCOMPARE(MediaAxis().duration(), 0.0);
    }

    void json_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("reads");
        QTest::addRow("no files") << QByteArray(R"({"files":[]})") << true;
        QTest::addRow("end before start") << QByteArray(R"({"files":[{"path":"/a","start":5,"end":1}]})") << false;
        QTest::addRow("number as text") << QByteArray(R"({"files":[{"path":"/a","start":"0","end":1}]})") << false;
        QTest::addRow("path missing") << QByteArray(R"({"files":[{"start":0,"end":1}]})") << false;
        QTest::addRow("files not a list") << QByteArray(R"({"files":{}})") << false;
        QTest::addRow("not an object") << QByteArray(R"([1])") << false;
        QTest::addRow("heard stream and channel")
            << QByteArray(R"({"files":[{"path":"/a","start":0,"end":1,"soundStream":2,"soundChannel":1}]})") << true;
        // A fraction has to fail the whole read rather than be cut down to stream 1.
        QTest::addRow("stream not whole")
            << QByteArray(R"({"files":[{"path":"/a","start":0,"end":1,"soundStream":1.5}]})") << false;
        QTest::addRow("channel negative")
            << QByteArray(R"({"files":[{"path":"/a","start":0,"end":1,"soundChannel":-1}]})") << false;
        QTest::addRow("stream as text")
            << QByteArray(R"({"files":[{"path":"/a","start":0,"end":1,"soundStream":"1"}]})") << false;
    }
    void json()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, reads);
        // The "[1]" row parses as an array, so it is passed on as one to show that fromJson
        // refuses any value that isn't an object.
        const QJsonDocument document = QJsonDocument::fromJson(json);
        const QJsonValue value = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
        QCOMPARE(MediaAxis::fromJson(value).has_value(), reads);
        // This doesn't depend on the row. It sends the shared axis through JSON and back, with its
        // zero-length file and its absent sound fields.
        QCOMPARE(MediaAxis::fromJson(m_axis.toJson()), std::optional<MediaAxis>(m_axis));
    }

    // What a file was heard from comes back as it was kept; an older layout knows none of it.
    void heardSound()
    {
        // The second file has stream 0 but no channel, so a zero must survive the trip as a value
        // and not be taken for absent.
        const MediaAxis heard{{AxisFile{"/a", 0, 10, 0.5, 1, 0}, AxisFile{"/b", 10, 20, 0.0, 0, std::nullopt}}};
        const std::optional<MediaAxis> back = MediaAxis::fromJson(heard.toJson());
        QVERIFY(back);
        QCOMPARE(back->files().at(0).soundStream, std::optional<int>(1));
        QCOMPARE(back->files().at(0).soundChannel, std::optional<int>(0));
        QCOMPARE(back->files().at(1).soundStream, std::optional<int>(0));
        QCOMPARE(back->files().at(1).soundChannel, std::optional<int>());
        // An absent channel leaves its key out of the JSON altogether, rather than writing null.
        QVERIFY(!heard.toJson().toObject().value("files").toArray().at(1).toObject().contains("soundChannel"));
        QVERIFY(!(*back == m_axis));
        const std::optional<MediaAxis> older = MediaAxis::fromJson(m_axis.toJson());
        QVERIFY(older && !older->files().at(0).soundStream && !older->files().at(0).soundChannel);
    }
};

ORELO_TEST_MAIN(TestMediaAxis)
#include "tst_mediaaxis.moc"
