// The form body device: bytes as the endpoints take them, read in any pieces, from a file that is
// read as the body goes out.
#include "TestFiles.h"
#include "TestMain.h"

#include "platform/Multipart.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Qt Test runs each private slot as a test, once per row where a slot of the same name ending in
// _data supplies a table. The boundary is the single letter B throughout, so the expected bytes
// can be written out in full.
class TestMultipart : public QObject {
    Q_OBJECT

private slots:
    void bytesOfTheBody_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("withFields");
        QTest::addColumn<QByteArray>("expectedHead");
        QTest::addRow("file alone") << "take.wav" << false
                                    << QByteArray("--B\r\nContent-Disposition: form-data; name=\"file\"; "
                                                  "filename=\"take.wav\"\r\nContent-Type: audio/wav\r\n\r\n");
        // The quotes and the backslash in the file name each gain a backslash in the header: a
        // "b"\c.wav goes out as a \"b\"\\c.wav.
        QTest::addRow("fields first, odd name escaped")
            << "a \"b\"\\c.wav" << true
            << QByteArray("--B\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-1\r\n"
                          "--B\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nde\r\n"
                          "--B\r\nContent-Disposition: form-data; name=\"file\"; "
                          "filename=\"a \\\"b\\\"\\\\c.wav\"\r\nContent-Type: audio/wav\r\n\r\n");
    }
    void bytesOfTheBody()
    {
        QFETCH(QString, fileName);
        QFETCH(bool, withFields);
        QFETCH(QByteArray, expectedHead);
        QTemporaryDir dir;
        const QString path = dir.filePath(fileName);
        // The explicit length keeps the bytes after the NUL, which would otherwise end the
        // literal. The content also holds CR LF and --B--, the closing boundary itself, and must
        // still pass through unchanged.
        const QByteArray audio("RIFF\0\1\xff\r\n--B--", 14);
        TestFiles::write(path, audio);
        // The fields must come out in the order given, model before language; a container sorted
        // by key would swap them.
        const Multipart::Fields fields = withFields ? Multipart::Fields{{"model", "whisper-1"}, {"language", "de"}}
                                                    : Multipart::Fields{};
        QString error;
        const auto form = Multipart::fileForm(QStringLiteral("B"), fields, path, &error);
        QVERIFY2(form, qPrintable(error));
        const QByteArray expected = expectedHead + audio + "\r\n--B--\r\n";
        // The size has to be right before anything is read. For take.wav it is 98 bytes of head,
        // 14 of audio and 9 of tail, 121 in all.
        QCOMPARE(form->size(), expected.size());
        QCOMPARE(form->readAll(), expected);
    }

    // Small reads and seeks that cross the head, the file and the tail (a redirect or a retry
    // starts the body again).
    void piecesAndSeeks()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.wav"));
        QByteArray audio;
        // The pattern repeats every 251 bytes, a prime, so bytes taken from a wrong offset show
        // up: a slip of 4096 bytes changes the values, as 4096 % 251 is 80.
        for (int i = 0; i < 70000; ++i)
            audio += char(i % 251);
        TestFiles::write(path, audio);
        const auto form = Multipart::fileForm(QStringLiteral("B"), {}, path, nullptr);
        QVERIFY(form);
        const QByteArray whole = form->readAll();
        QVERIFY(form->atEnd());
        QVERIFY(form->seek(0));
        QByteArray pieces;
        while (!form->atEnd())
            pieces += form->read(997);
        QCOMPARE(pieces, whole);
        // With 95 bytes of head, offset 50 reads across into the file. The third offset leaves 11
        // file bytes and the 9 of the tail, so both read and mid stop at 20 bytes. The last one
        // seeks backwards.
        for (const qint64 at : {qint64(0), qint64(50), qint64(whole.size() - 20), qint64(12345)}) {
            QVERIFY(form->seek(at));
            QCOMPARE(form->read(64), whole.mid(at, 64));
        }
        QVERIFY(!form->seek(whole.size() + 1));
    }

    // The file's bytes are taken when the body is read, not when it is made.
    void fileReadAsTheBodyGoesOut()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.wav"));
        TestFiles::write(path, QByteArray(4096, 'a'));
        const auto form = Multipart::fileForm(QStringLiteral("B"), {}, path, nullptr);
        QVERIFY(form);
        // The new content has the same length as the old, so the size of the body still holds.
        TestFiles::write(path, QByteArray(4096, 'b'));
        const QByteArray body = form->readAll();
        QVERIFY(body.contains(QByteArray(4096, 'b')));
    }

    void unreadableFile()
    {
        QTemporaryDir dir;
        QString error;
        QVERIFY(!Multipart::fileForm(QStringLiteral("B"), {}, dir.filePath(QStringLiteral("missing.wav")), &error));
        // The reason is the system's own text for a missing file, so only its stable part is
        // compared.
        QVERIFY2(error.contains(QStringLiteral("No such file")), qPrintable(error));
    }
};

ORELO_TEST_MAIN(TestMultipart)
#include "tst_multipart.moc"
