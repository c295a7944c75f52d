pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OreloManager

// Where media files come in: dropped here or picked with "Browse…". Empty, it invites a drop;
// with files, it lists them (name, probe summary, size) with a remove control on each row.
Item {
    id: root
    objectName: "dropZone"

    required property DroppedFilesModel files
    // While a drag of files hovers over the zone.
    property bool isDropTargeted: false

    signal dropped(var urls)
    signal browse()

    implicitHeight: root.files.count === 0 ? emptyZone.implicitHeight : fileList.implicitHeight

    // "Browse…" pressed from the keyboard goes with the empty face once files come in: "Add More"
    // takes the focus in its place.
    property bool focusToAddMore: false
    Connections {
        target: root.files
        function onCountChanged() {
            if (root.focusToAddMore && root.files.count > 0) {
                root.focusToAddMore = false
                addMoreButton.press.forceActiveFocus(Qt.TabFocusReason)
            }
        }
    }

    // Removals made from the keyboard hand the focus on to the row that takes the removed one's
    // place (or the last row), or to "Browse…" once the list is empty, instead of letting it fall
    // out of the page.
    function focusAfterRemoval(row) {
        if (root.files.count === 0) {
            browseButton.press.forceActiveFocus(Qt.TabFocusReason)
            return
        }
        const entry = rows.itemAt(Math.min(row, root.files.count - 1))
        if (entry)
            focusRemoveOf(entry)
    }
    function focusRemoveOf(entry) {
        entry.removeControl.forceActiveFocus(Qt.TabFocusReason)
    }

    DropArea {
        anchors.fill: parent
        onEntered: function(drag) {
            root.isDropTargeted = drag.hasUrls
            if (!drag.hasUrls)
                drag.accepted = false
        }
        onExited: root.isDropTargeted = false
        onDropped: function(drop) {
            root.isDropTargeted = false
            if (drop.hasUrls)
                root.dropped(drop.urls)
            drop.accept()
        }
    }

    // Empty face.
    Item {
        id: emptyZone
        objectName: "emptyDropZone"
        visible: root.files.count === 0
        width: parent.width
        implicitHeight: emptyColumn.implicitHeight + 80
        scale: root.isDropTargeted ? 1.01 : 1
        Behavior on scale { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }

        Rectangle {
            anchors.fill: parent
            radius: Theme.radiusMd
            color: root.isDropTargeted ? Theme.opacity(Theme.accent, 0.04) : Theme.opacity(Theme.surface, 0.5)
            Behavior on color { ColorAnimation { duration: 200 } }
        }
        DashedOutline {
            anchors.fill: parent
            radius: Theme.radiusMd
            lineWidth: root.isDropTargeted ? 1.5 : 1
            color: root.isDropTargeted ? Theme.accent : Theme.opacity(Theme.border, 0.3)
        }
        ColumnLayout {
            id: emptyColumn
            anchors.centerIn: parent
            spacing: 16
            Icon {
                Layout.alignment: Qt.AlignHCenter
                name: "arrow.down.doc"
                size: 32
                font.weight: Font.Light
                color: root.isDropTargeted ? Theme.accent : Theme.opacity(Theme.textMuted, 0.4)
            }
            ColumnLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 6
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: "Drop your raw earth here"
                    color: root.isDropTargeted ? Theme.accent : Theme.foreground
                    font.family: Theme.sansFamily
                    font.pixelSize: 14
                    font.weight: Font.Medium
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: "WAV, MP3, AIFF, FLAC, MOV, MP4, MXF"
                    color: Theme.opacity(Theme.textMuted, 0.5)
                    font.family: Theme.sansFamily
                    font.pixelSize: 11
                }
            }
            TintedButton {
                id: browseButton
                objectName: "browseButton"
                Layout.alignment: Qt.AlignHCenter
                text: "Browse\u2026"
                horizontalPadding: 20
                onClicked: {
                    root.focusToAddMore = press.activeFocus
                    root.browse()
                }
            }
        }
    }

    // List face. A positioner, not a layout: it takes its width from the zone by a binding, and a
    // layout sized that way can be moved by its parent's arrangement before it has dropped the rows
    // the list just removed (Qt Quick Layouts then arrange rows already deleted). A positioner
    // places only the children it has.
    Column {
        id: fileList
        objectName: "fileList"
        visible: root.files.count > 0
        width: parent.width
        spacing: 10
        RowLayout {
            width: parent.width
            spacing: 6
            Icon {
                name: "doc.on.doc"
                size: 10
                color: Theme.opacity(Theme.textMuted, 0.6)
            }
            SectionCaption { text: "SOURCE FILES" }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "fileCount"
                text: root.files.countText
                color: Theme.opacity(Theme.textMuted, 0.5)
                font.family: Theme.monoFamily
                font.pixelSize: 11
            }
        }
        Repeater {
            id: rows
            model: root.files
            delegate: Rectangle {
                id: entry
                required property string fileId
                required property string filename
                required property string shownName
                required property string path
                required property bool isProbing
                required property bool isVideo
                required property string durationText
                required property string sampleRateText
                required property string formattedSize
                required property bool silent
                required property string problem
                required property int index
                readonly property alias removeControl: removePress
                objectName: "fileRow" + index
                width: fileList.width
                implicitHeight: rowLayout.implicitHeight + 20
                radius: Theme.radiusSm
                color: Theme.surface
                border.color: Theme.opacity(Theme.border, 0.3)
                border.width: 0.5
                HoverHandler { id: rowHover }
                ToolTip.visible: rowHover.hovered
                ToolTip.delay: 500
                ToolTip.text: entry.problem !== "" ? entry.path + "\n" + entry.problem : entry.path
                RowLayout {
                    id: rowLayout
                    anchors.fill: parent
                    anchors.leftMargin: 14
                    anchors.rightMargin: 14
                    spacing: 12
                    Icon {
                        Layout.preferredWidth: 20
                        name: entry.isVideo ? "film" : "waveform"
                        size: 12
                        color: Theme.opacity(Theme.accent, 0.7)
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        // The leftover width only: the name and details elide or clip in it.
                        Layout.preferredWidth: 0
                        spacing: 3
                        // Files of one name show as much of their folders as tells them apart;
                        // the whole path is in the tooltip.
                        Text {
                            objectName: "fileName"
                            Layout.fillWidth: true
                            text: entry.shownName
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                            color: Theme.foreground
                            font.family: Theme.sansFamily
                            font.pixelSize: 13
                            font.weight: Font.Medium
                        }
                        Row {
                            objectName: "fileDetail"
                            Layout.fillWidth: true
                            clip: true
                            spacing: 8
                            Text {
                                visible: entry.isProbing
                                text: "Probing\u2026"
                                color: Theme.opacity(Theme.accent, 0.7)
                                font.family: Theme.monoFamily
                                font.pixelSize: 11
                            }
                            Text {
                                objectName: "fileDuration"
                                visible: !entry.isProbing && entry.durationText !== ""
                                text: entry.durationText
                                color: Theme.opacity(Theme.success, 0.8)
                                font.family: Theme.monoFamily
                                font.pixelSize: 11
                            }
                            Text {
                                visible: !entry.isProbing && entry.sampleRateText !== ""
                                text: entry.sampleRateText
                                color: Theme.opacity(Theme.textMuted, 0.6)
                                font.family: Theme.monoFamily
                                font.pixelSize: 11
                            }
                            Text {
                                text: entry.formattedSize
                                color: Theme.opacity(Theme.textMuted, 0.6)
                                font.family: Theme.monoFamily
                                font.pixelSize: 11
                            }
                            // Picture only (a B-roll): nothing of it is heard, so no moment comes from it.
                            Text {
                                objectName: "fileSilent"
                                visible: !entry.isProbing && entry.silent
                                text: "no sound \u2014 gives no words"
                                color: Theme.opacity(Theme.accent, 0.8)
                                font.family: Theme.monoFamily
                                font.pixelSize: 11
                            }
                        }
                        // Found before Start, so the run does not fail on it later. A line of its
                        // own: a long reason must not push the row's remove button away.
                        Text {
                            objectName: "fileProblem"
                            Layout.fillWidth: true
                            visible: entry.problem !== ""
                            text: entry.problem
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: Theme.opacity(Theme.accent, 0.8)
                            font.family: Theme.monoFamily
                            font.pixelSize: 11
                        }
                    }
                    Rectangle {
                        objectName: "removeFile"
                        Layout.preferredWidth: 24
                        Layout.minimumWidth: 24
                        Layout.preferredHeight: 24
                        radius: 4
                        color: Theme.surface
                        Icon {
                            anchors.centerIn: parent
                            name: "xmark"
                            size: 10
                            font.weight: Font.Medium
                            color: Theme.opacity(Theme.textMuted, 0.4)
                        }
                        PressArea {
                            id: removePress
                            anchors.fill: parent
                            cornerRadius: 4
                            onClicked: {
                                const byKeyboard = activeFocus
                                const row = entry.index
                                root.files.remove(entry.fileId)
                                if (byKeyboard)
                                    root.focusAfterRemoval(row)
                            }
                        }
                    }
                }
            }
        }
        Row {
            spacing: 12
            TintedButton {
                id: addMoreButton
                objectName: "addMoreButton"
                icon: "plus"
                text: "Add More"
                fontSize: 12
                onClicked: root.browse()
            }
            TintedButton {
                objectName: "clearAllButton"
                text: "Clear All"
                fontSize: 12
                filled: false
                textColor: Theme.opacity(Theme.textMuted, 0.6)
                onClicked: {
                    const byKeyboard = press.activeFocus
                    root.files.clear()
                    if (byKeyboard)
                        root.focusAfterRemoval(0)
                }
            }
        }
    }
}
