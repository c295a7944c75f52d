#include "TestMain.h"

#include "platform/FileNames.h"

class TestFileNames : public QObject {
    Q_OBJECT
private slots:
    // Two cards and two recorder days hold files of one name: each is named by as much of its
    // folders as tells it from the others, and a name nobody shares stays bare.
    void distinctName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("others");
        QTest::addColumn<QString>("shown");
        const QStringList cards{"/media/CARD_A/PRIVATE/CLIP/C0001.MOV", "/media/CARD_B/PRIVATE/CLIP/C0001.MOV",
                                "/media/CARD_B/PRIVATE/CLIP/C0002.MOV"};
        QTest::addRow("shared name, first card") << cards.at(0) << cards << "CARD_A/PRIVATE/CLIP/C0001.MOV";
        QTest::addRow("shared name, second card") << cards.at(1) << cards << "CARD_B/PRIVATE/CLIP/C0001.MOV";
        QTest::addRow("a name nobody shares") << cards.at(2) << cards << "C0002.MOV";
        QTest::addRow("alone") << "/rec/day1/ZOOM0001.WAV" << QStringList{} << "ZOOM0001.WAV";
        QTest::addRow("listed twice is one file")
            << "/rec/day1/ZOOM0001.WAV" << QStringList{"/rec/day1/ZOOM0001.WAV", "/rec//day1/./ZOOM0001.WAV"}
            << "ZOOM0001.WAV";
        QTest::addRow("parent folder differs")
            << "/rec/day1/ZOOM0001.WAV" << QStringList{"/rec/day1/ZOOM0001.WAV", "/rec/day2/ZOOM0001.WAV"}
            << "day1/ZOOM0001.WAV";
        QTest::addRow("the other lies deeper")
            << "/a/b.wav" << QStringList{"/x/a/b.wav"} << "/a/b.wav";
    }
    void distinctName()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, others);
        QFETCH(QString, shown);
        QCOMPARE(FileNames::distinctName(path, others), shown);
    }
};

ORELO_TEST_MAIN(TestFileNames)
#include "tst_filenames.moc"
