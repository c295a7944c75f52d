// The setup page's open panel: the widget file dialog over the window, its choice going into the
// wizard's file list like a drop.
#include "QuickTestSetup.h"
#include "TestMain.h"

#include "mine/DroppedFilesModel.h"
#include "mine/MediaFilePicker.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

// Links in the static plugin behind "import OreloManager", which the QML text in init() needs.
Q_IMPORT_QML_PLUGIN(OreloManagerPlugin)

class TestMediaFilePicker : public QObject {
    Q_OBJECT

private:
    QQmlEngine* m_engine = nullptr;
    std::unique_ptr<QObject> m_window;
    // Borrowed from the window's object tree, so it dangles once m_window is reset.
    QObject* m_view = nullptr;

    QQuickWindow* window() const { return qobject_cast<QQuickWindow*>(m_window.get()); }
    // Read afresh on each call, because the view may replace its current page.
    QObject* page() const { return m_view->property("currentPage").value<QObject*>(); }
    // Null until the view has a flow; init() checks this once, and the tests then use the result
    // directly.
    DroppedFilesModel* files() const
    {
        auto* flow = m_view->property("flow").value<QObject*>();
        return flow ? flow->property("droppedFiles").value<DroppedFilesModel*>() : nullptr;
    }
    QStringList listedPaths() const { return files()->paths(); }

    // The panel that a click on "Browse…" brought up, among the top-level widgets.
    static QFileDialog* shownDialog()
    {
        // The panel is a widget and not a QML item, so it has to be looked for among the
        // application's widgets. Hidden dialogs do not count, which lets the tests wait for a
        // panel to close.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }

    // An item by name below `item`, through the visual children as well as the QObject ones.
    static QObject* findNamed(QObject* object, const QString& name)
    {
        if (!object)
            return nullptr;
        if (object->objectName() == name)
            return object;
        // An item's visual parent can differ from its QObject parent, so either tree alone could
        // miss a button. An item in both is searched twice, which does not change the first match.
        QObjectList below = object->children();
        if (auto* item = qobject_cast<QQuickItem*>(object)) {
            for (QQuickItem* child : item->childItems())
                below.append(child);
        }
        for (QObject* child : below) {
            if (QObject* found = findNamed(child, name))
                return found;
        }
        return nullptr;
    }

    QFileDialog* browse()
    {
        // The page offers a different button once files are listed, so the name follows the state
        // of the list.
        QObject* button = findNamed(page(), files()->count() == 0 ? "browseButton" : "addMoreButton");
        if (!button)
            return nullptr;
        // Emits the signal directly, so the button's position and size play no part.
        QMetaObject::invokeMethod(button, "clicked");
        QFileDialog* dialog = nullptr;
        // The condition also stores the dialog it finds. After five seconds without one the result
        // is null, which callers must check. An earlier panel that is still visible would be found
        // here, so wait for it to close before browsing again.
        if (!QTest::qWaitFor([&] { return (dialog = shownDialog()) != nullptr; }, 5000))
            return nullptr;
        return dialog;
    }

    // Types the names into the panel's file name field, as the user would, and presses Open.
    static void choose(QFileDialog* dialog, const QString& folder, const QStringList& names)
    {
        // The folder comes first because the names given below are relative to it.
        dialog->setDirectory(folder);
        QStringList quoted;
        // Several names go into the one field as quoted words, for example "a.mp4" "b.wav", so a
        // name with spaces stays whole.
        for (const QString& name : names)
            quoted.append(QLatin1Char('"') + name + QLatin1Char('"'));
        dialog->selectFile(quoted.join(QLatin1Char(' ')));
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        QVERIFY(buttons);
        QPushButton* openButton = buttons->button(QDialogButtonBox::Open);
        QVERIFY(openButton);
        QTRY_VERIFY(openButton->isEnabled());
        QTest::mouseClick(openButton, Qt::LeftButton);
    }

    // The content is plain text: the tests rely on file names and extensions, not on real media.
    static void touch(const QString& path)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not really media\n");
    }

private slots:
    void init()
    {
        // The remembered folder outlives a single window, so without this a test could start where
        // the one before it ended.
        MediaFilePicker::forgetLastFolder();
        m_engine = new QQmlEngine(this);
        prepareViewTestEngine(m_engine);
        QQmlComponent component(m_engine);
        component.setData("import QtQuick\nimport OreloManager\n"
                          "Window { width: 1100; height: 720; visible: true\n"
                          "  MineView { objectName: \"view\"; anchors.fill: parent } }",
                          QUrl(QStringLiteral("qrc:/test/PickerHarness.qml")));
        m_window.reset(component.create());
        QVERIFY2(m_window, qPrintable(component.errorString()));
        m_view = m_window->findChild<QObject*>(QStringLiteral("view"));
        QVERIFY(m_view);
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        // The page may appear some time after the window, so this waits before files() is used.
        QTRY_VERIFY(page() && page()->objectName() == QLatin1String("setupPage"));
        QVERIFY(files());
    }

    void cleanup()
    {
        // The window goes before the engine, since QML objects must not outlive the engine that
        // made them. Resetting again after a test that already did so is harmless.
        m_window.reset();
        delete m_engine;
        m_engine = nullptr;
    }

    void opensOverTheWindowInTheHomeFolderFirst()
    {
        QFileDialog* dialog = browse();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Select audio or video files to mine"));
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
        // Canonical paths make the comparison hold when the home folder is reached through a
        // symbolic link.
        QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(QDir::homePath()).canonicalPath());
        QVERIFY(dialog->nameFilters().first().contains(QStringLiteral("*.wav")));
        QVERIFY(dialog->nameFilters().first().contains(QStringLiteral("*.mxf")));
        // Window-modal blocks only the window the panel belongs to. That window is a QQuickWindow
        // and cannot be a widget's parent, so the tie is checked on the native window handles.
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QVERIFY(dialog->windowHandle());
        QCOMPARE(dialog->windowHandle()->transientParent(), window());
        if (const QString shots = qEnvironmentVariable("ORELO_SCREENSHOTS"); !shots.isEmpty()) {
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            dialog->grab().save(shots + QStringLiteral("/setup_file_dialog.png"));
        }
        dialog->reject();
    }

    void addsTheChosenFilesInOrderAndStartsThereNextTime()
    {
        QTemporaryDir folder;
        for (const char* name : {"b-interview.wav", "a-broll.mp4", "notes.txt", "c-room.WAV"})
            touch(folder.filePath(QString::fromLatin1(name)));

        QFileDialog* dialog = browse();
        QVERIFY(dialog);
        choose(dialog, folder.path(), {"b-interview.wav", "a-broll.mp4", "notes.txt"});
        // The files keep the order in which they were chosen, "b" before "a", and the text file is
        // left out although it was named.
        QTRY_COMPARE(listedPaths(), (QStringList{folder.filePath("b-interview.wav"), folder.filePath("a-broll.mp4")}));
        // The first panel must be gone, or the next browse() could return it instead of the new
        // one.
        QTRY_VERIFY(!shownDialog());

        // "Add More": the panel opens where the last files came from; a listed file stays once.
        dialog = browse();
        QVERIFY(dialog);
        QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(folder.path()).canonicalPath());
        // a-broll.mp4 is already listed and stays in its place; only c-room.WAV is added at the
        // end, its upper-case extension accepted.
        choose(dialog, folder.path(), {"a-broll.mp4", "c-room.WAV"});
        QTRY_COMPARE(listedPaths(), (QStringList{folder.filePath("b-interview.wav"), folder.filePath("a-broll.mp4"),
                                                 folder.filePath("c-room.WAV")}));
    }

    void cancellingChangesNothing()
    {
        QTemporaryDir folder;
        touch(folder.filePath("take.wav"));
        // Adds the file through the model and not the panel, so the start folder checked at the
        // end must still be home.
        files()->addFiles(QList<QUrl>{QUrl::fromLocalFile(folder.filePath("take.wav"))});
        const QStringList before = listedPaths();

        QFileDialog* dialog = browse();
        QVERIFY(dialog);
        dialog->setDirectory(folder.path());
        dialog->selectFile(QStringLiteral("take.wav"));
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        QVERIFY(buttons && buttons->button(QDialogButtonBox::Cancel));
        QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        QTRY_VERIFY(!shownDialog());
        QCOMPARE(listedPaths(), before);
        // Nothing was chosen, so the next panel still starts at home.
        QCOMPARE(QDir(MediaFilePicker::startFolder()).canonicalPath(), QDir(QDir::homePath()).canonicalPath());
    }

    void aPanelLeftOpenGoesWithItsPage()
    {
        // QPointer turns null when the dialog is destroyed, so the test can watch for that without
        // touching a deleted object.
        QPointer<QFileDialog> dialog = browse();
        QVERIFY(dialog);
        m_window.reset();
        // Waits because the dialog may be deleted later from the event loop and not within the
        // reset itself.
        QTRY_VERIFY(dialog.isNull());
    }
};

// QFileDialog is a widget, so the test needs a QApplication; a QGuiApplication would not do.
ORELO_TEST_MAIN_IMPL(QApplication, TestMediaFilePicker)
#include "tst_mediafilepicker.moc"
