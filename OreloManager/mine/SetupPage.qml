pragma ComponentBehavior: Bound
import QtQuick
import OreloManager
import QtQuick.Controls
import QtQuick.Layouts

// "Into the Mine": where the media come from (dropped files or a Resolve timeline), the mode,
// the language and the length of the story, the credit estimate and the recent mines. Every value
// lives in the wizard; the page keeps only the drag-hover flag.
Item {
    id: page
    objectName: "setupPage"

    required property MineViewModel flow
    readonly property DroppedFilesModel files: flow.droppedFiles
    readonly property bool resolveSource: flow.sourceMode === ModelEnums.SourceMode.resolve
    // While a drag of files hovers over the drop zone.
    property alias isDropTargeted: dropZone.isDropTargeted

    // A source tab eases the exchange of the source sections and the arrival or departure of the
    // options column over 0.2 s; any other change of the source shows at once.
    property bool animateSource: false
    function chooseSourceAnimated(mode) {
        animateSource = true
        flow.chooseSource(mode)
        animateSource = false
    }
    // 0 shows only the files section, 1 only the Resolve one; in between both fade.
    property real resolveAmount: resolveSource ? 1 : 0
    Behavior on resolveAmount {
        enabled: page.animateSource
        NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
    }
    // 0 without the options column, 1 with it.
    property real optionsAmount: flow.sourceReady ? 1 : 0
    Behavior on optionsAmount {
        enabled: page.animateSource
        NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
    }

    // The two columns share the width equally once the options show; the divider takes 0.5.
    readonly property real columnWidth: optionsAmount >= 1 ? (width - 0.5) / 2
                                      : optionsAmount <= 0 ? width
                                      : width - optionsAmount * (width + 0.5) / 2
    readonly property real optionsWidth: optionsAmount >= 1 ? columnWidth - 64
                                       : Math.max(0, (width - 0.5 - columnWidth) - 64 * optionsAmount)

    // Drops and the open panel both end here: accepted, not yet listed files are added and probed.
    function handleDrop(urls) {
        files.addFiles(urls)
    }
    function browseFiles() {
        browsePicker.open(page)
    }

    // The recent mine whose folder the delete dialog asks about.
    property var pendingDelete: null
    function askDelete(row) {
        pendingDelete = row
        deleteDialog.open()
    }

    ConfirmDialog {
        id: deleteDialog
        objectName: "deleteMineDialog"
        title: "Delete this mine?"
        message: page.pendingDelete
                 ? "The folder of \u201c" + page.pendingDelete.name + "\u201d is deleted with everything in it, "
                   + "its exports included:\n" + page.pendingDelete.folder
                 : ""
        confirmText: "Delete"
        onConfirmed: {
            const row = page.pendingDelete
            page.pendingDelete = null
            if (row)
                flow.deleteSavedProject(row.id, row.folder)
        }
        onRejected: page.pendingDelete = null
    }

    MediaFilePicker {
        id: browsePicker
        objectName: "browsePicker"
        onFilesChosen: function(urls) { page.handleDrop(urls) }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // ---- left column: header, recent mines, source ----
        ScrollView {
            id: leftScroll
            objectName: "leftColumn"
            Layout.fillHeight: true
            Layout.preferredWidth: page.columnWidth
            Layout.minimumWidth: page.columnWidth
            Layout.maximumWidth: page.columnWidth
            contentWidth: availableWidth
            clip: true

            ColumnLayout {
                width: leftScroll.availableWidth
                spacing: 0

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.margins: 32
                    spacing: 0

                    // Header: title and the two source tabs.
                    SetupHeader {
                        flow: page.flow
                        Layout.bottomMargin: 24
                        onSourceChosen: (mode) => page.chooseSourceAnimated(mode)
                    }

                    // While a reopened mine is the run's source: says so and offers to drop it.
                    Rectangle {
                        objectName: "reopenedSource"
                        visible: page.flow.reopenedSource !== ""
                        Layout.fillWidth: true
                        Layout.bottomMargin: 20
                        implicitHeight: reopenedRow.implicitHeight + 24
                        radius: Theme.radiusSm
                        color: Theme.opacity(Theme.accent, 0.06)
                        border.color: Theme.opacity(Theme.accent, 0.25)
                        border.width: 0.5
                        RowLayout {
                            id: reopenedRow
                            anchors.fill: parent
                            anchors.leftMargin: 14
                            anchors.rightMargin: 14
                            spacing: 12
                            Text {
                                objectName: "reopenedSourceText"
                                Layout.fillWidth: true
                                text: "Mining again from the saved mine \u201c" + page.flow.reopenedSource
                                      + "\u201d: its recorded files are the source."
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: Theme.foreground
                                font.family: Theme.sansFamily
                                font.pixelSize: 12
                            }
                            TintedButton {
                                objectName: "dropReopenedSource"
                                text: "Don\u2019t use it"
                                fontSize: 12
                                onClicked: page.flow.dropLoadedProject()
                            }
                        }
                    }

                    // Recent mines: the three newest saved mines.
                    RecentMinesList {
                        flow: page.flow
                        Layout.fillWidth: true
                        Layout.bottomMargin: 20
                        onDeleteAsked: (row) => page.askDelete(row)
                    }

                    // ---- source: the drop zone ----
                    MediaDropZone {
                        id: dropZone
                        visible: !page.resolveSource || page.resolveAmount < 1
                        enabled: !page.resolveSource
                        opacity: 1 - page.resolveAmount
                        Layout.fillWidth: true
                        files: page.files
                        onDropped: (urls) => page.handleDrop(urls)
                        onBrowse: page.browseFiles()
                    }

                    Text {
                        objectName: "browseError"
                        visible: (!page.resolveSource || page.resolveAmount < 1) && browsePicker.errorText !== ""
                        opacity: 1 - page.resolveAmount
                        Layout.fillWidth: true
                        Layout.topMargin: 10
                        text: browsePicker.errorText
                        wrapMode: Text.WordWrap
                        color: Theme.error
                        font.family: Theme.sansFamily
                        font.pixelSize: 12
                    }

                    // ---- source: Resolve ----
                    ResolveSourceSection {
                        visible: page.resolveSource || page.resolveAmount > 0
                        enabled: page.resolveSource
                        opacity: page.resolveAmount
                        flow: page.flow
                        Layout.fillWidth: true
                    }

                    // Why a start pressed without a ready source began no run (Resolve gone
                    // by the time it was asked); with the source ready it shows beside the start.
                    Text {
                        objectName: "sourceProblem"
                        visible: !page.flow.sourceReady && page.flow.startProblem !== ""
                        Layout.fillWidth: true
                        Layout.topMargin: 10
                        text: page.flow.startProblem
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.error
                        font.family: Theme.sansFamily
                        font.pixelSize: 12
                    }

                    Item { Layout.fillWidth: true; implicitHeight: 12 }
                }
            }
        }

        // ---- right column, once the source is ready ----
        Rectangle {
            visible: page.flow.sourceReady || page.optionsAmount > 0
            opacity: page.optionsAmount
            Layout.fillHeight: true
            Layout.preferredWidth: 0.5
            color: Theme.opacity(Theme.border, 0.15)
        }
        ColumnLayout {
            objectName: "optionsColumn"
            visible: page.flow.sourceReady || page.optionsAmount > 0
            enabled: page.flow.sourceReady
            opacity: page.optionsAmount
            Layout.fillHeight: true
            // The margins are outside the column's own width.
            Layout.preferredWidth: page.optionsWidth
            Layout.minimumWidth: page.optionsWidth
            Layout.maximumWidth: page.optionsWidth
            Layout.topMargin: 32
            Layout.bottomMargin: 32
            Layout.leftMargin: 32 * page.optionsAmount
            Layout.rightMargin: 32 * page.optionsAmount
            spacing: 0

            RunOptions {
                flow: page.flow
                Layout.fillWidth: true
            }

            Item { Layout.fillHeight: true; Layout.minimumHeight: 16 }

            // Why the start cannot run. Shown once the column has its width: a wrapped text that
            // arrives with the column would lay out again at every step of its easing.
            Text {
                objectName: "startProblem"
                visible: page.flow.startProblem !== "" && page.optionsAmount >= 1
                Layout.fillWidth: true
                Layout.bottomMargin: 8
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: page.flow.startProblem
                textFormat: Text.PlainText
                font.family: Theme.sansFamily
                font.pixelSize: 12
                color: Theme.error
            }

            // Start button.
            SetupStartButton {
                flow: page.flow
                Layout.fillWidth: true
            }
        }
    }
}
