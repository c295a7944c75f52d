// Showing a written file on a desktop without a file manager: the revealer runs the desktop's
// opener itself and reports what nothing could show, so the results page can show the path.

#include "StandInPrograms.h"
#include "TestMain.h"

#include "mine/FileRevealer.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class FileRevealerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // No session bus: no file manager answers its D-Bus call, as on a bare window manager.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orelo-test-bus");
    }

    void openerDecides_data()
    {
        QTest::addColumn<QString>("opener"); // the stand-in xdg-open's script
        QTest::addColumn<bool>("folderOnly"); // openFolder() instead of reveal()
        QTest::addColumn<bool>("shown");
        const QString noMethod = QStringLiteral("#!/bin/sh\necho \"$1\" > \"$0.arg\"\n"
                                                "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
        const QString opens = QStringLiteral("#!/bin/sh\necho \"$1\" > \"$0.arg\"\nexit 0\n");
        QTest::addRow("no method: file") << noMethod << false << false;
        QTest::addRow("no method: folder") << noMethod << true << false;
        QTest::addRow("opened: file") << opens << false << true;
        QTest::addRow("opened: folder") << opens << true << true;
        QTest::addRow("killed") << QStringLiteral("#!/bin/sh\necho \"$1\" > \"$0.arg\"\nkill -9 $$\n") << true << false;
    }
    void openerDecides()
    {
        QFETCH(QString, opener);
        QFETCH(bool, folderOnly);
        QFETCH(bool, shown);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("story_edit.edl"));
        TestFiles::write(file, "TITLE: x\n");
        StandInPrograms programs(QStringLiteral("xdg-open"), opener);

        FileRevealer revealer;
        QSignalSpy notShown(&revealer, &FileRevealer::notShown);
        if (folderOnly)
            revealer.openFolder(dir.path());
        else
            revealer.reveal(file);
        // The opener got the folder either way, and its run has ended.
        QTRY_VERIFY(QCoreApplication::instance()->findChildren<QProcess*>().isEmpty());
        QCOMPARE(QString::fromUtf8(TestFiles::read(programs.marker(QStringLiteral("xdg-open.arg")))).trimmed(),
                 dir.path());
        if (shown) {
            QCOMPARE(notShown.count(), 0);
        } else {
            QCOMPARE(notShown.count(), 1);
            QCOMPARE(notShown.first().first().toString(), folderOnly ? dir.path() : file);
        }
    }
};

ORELO_GUI_TEST_MAIN(FileRevealerTest)
#include "tst_filerevealer.moc"
