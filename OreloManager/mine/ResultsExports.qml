pragma ComponentBehavior: Bound
import QtQuick
import OreloManager

// The results page's exports: the three edit lists (written on a tap), the text files the run
// left in the export folder, and the folder itself.
Column {
    id: root

    required property ResultsActions actions
    property bool hasResults: false
    property bool hasExportDir: false
    // Why the last export could not be written; shown under the edit-list buttons.
    property string lastExportFailure: ""

    // An edit list was written.
    signal exportWritten()

    objectName: "exportOptions"
    width: parent.width
    spacing: 8

    Connections {
        target: root.actions
        function onExported() { root.exportWritten() }
    }
    SectionCaption { text: "EXPORT" }
    Row {
        width: parent.width
        spacing: 8
        Repeater {
            model: [
                { key: "exportFCPXMLButton", icon: "film.stack", title: "FCPXML", subtitle: "FCP + Resolve", format: ResultsActions.FCPXML },
                { key: "exportPremiereButton", icon: "rectangle.stack.badge.play", title: "Premiere", subtitle: "FCP7 XML", format: ResultsActions.Premiere },
                { key: "exportEDLButton", icon: "list.bullet.rectangle", title: "EDL", subtitle: "Universal", format: ResultsActions.EDL }
            ]
            Rectangle {
                id: exportButton
                required property var modelData
                objectName: modelData.key
                width: (root.width - 16) / 3
                height: editColumn.implicitHeight + 20
                radius: 6
                color: Theme.opacity(Theme.muted, 0.3)
                border.width: 1.5
                border.color: root.hasResults ? Theme.opacity(Theme.accent, 0.5) : Theme.border
                Column {
                    id: editColumn
                    anchors.centerIn: parent
                    spacing: 4
                    Icon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: exportButton.modelData.icon
                        size: 14
                        color: root.hasResults ? Theme.accent : Theme.textMuted
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: exportButton.modelData.title
                        font.family: Theme.sansFamily
                        font.pixelSize: 9
                        font.weight: Font.Medium
                        color: root.hasResults ? Theme.foreground : Theme.textMuted
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: exportButton.modelData.subtitle
                        font.family: Theme.sansFamily
                        font.pixelSize: 7
                        color: Theme.textMuted
                    }
                }
                PressArea {
                    anchors.fill: parent
                    cornerRadius: 6
                    onClicked: root.actions.exportEditList(exportButton.modelData.format)
                }
            }
        }
    }
    Text {
        objectName: "exportFailureLine"
        visible: root.lastExportFailure !== ""
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: root.lastExportFailure.trim()
        textFormat: Text.PlainText
        font.family: Theme.monoFamily
        font.pixelSize: 11
        color: Theme.accent
    }
    // What the writer said of the last edit list: moments left out, rates it could not keep.
    Text {
        objectName: "exportNotesLine"
        visible: root.actions.exportNotesText !== ""
        width: parent.width
        wrapMode: Text.Wrap
        text: root.actions.exportNotesText
        textFormat: Text.PlainText
        font.family: Theme.monoFamily
        font.pixelSize: 10
        color: Theme.textMuted
    }
    Row {
        width: parent.width
        spacing: 8
        Repeater {
            model: [
                { icon: "doc.text", label: "SRT", file: "subtitles.srt" },
                { icon: "doc.plaintext", label: "The Echo", file: "transcript.txt" },
                { icon: "doc.richtext", label: "The Map", file: "story_brief.md" }
            ]
            Item {
                id: fileButton
                required property var modelData
                objectName: "fileButton_" + modelData.file
                width: (root.width - 16) / 3
                height: fileColumn.implicitHeight + 24
                Shadow {
                    objectName: "fileButtonShadow"
                    anchors.fill: parent
                    visible: root.hasExportDir
                    cornerRadius: 8
                    color: Theme.opacity(Theme.accent, 0.1)
                    blur: 8
                    offsetY: 3
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    color: Theme.surface
                }
                GradientRect {
                    objectName: "fileButtonSheen"
                    anchors.fill: parent
                    radius: 8
                    gradient: Theme.subtleGradient
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    color: "transparent"
                    border.width: root.hasExportDir ? 1 : 0.5
                    border.color: root.hasExportDir ? Theme.opacity(Theme.accent, 0.4) : Theme.opacity(Theme.border, 0.3)
                }
                Column {
                    id: fileColumn
                    anchors.centerIn: parent
                    spacing: 6
                    Icon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: fileButton.modelData.icon
                        size: 16
                        color: root.hasExportDir ? Theme.accent : Theme.textMuted
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: fileButton.modelData.label
                        font.family: Theme.sansFamily
                        font.pixelSize: 10
                        font.weight: Font.Medium
                        color: root.hasExportDir ? Theme.foreground : Theme.textMuted
                    }
                }
                PressArea {
                    anchors.fill: parent
                    cornerRadius: 8
                    onClicked: root.actions.revealFile(fileButton.modelData.file)
                }
            }
        }
    }
    Item {
        objectName: "openExportFolder"
        visible: root.hasExportDir
        width: parent.width
        height: visible ? openRow.implicitHeight + 4 : 0
        Row {
            id: openRow
            anchors.centerIn: parent
            spacing: 4
            Icon { name: "folder"; size: 10; color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
            Text {
                text: "Open Export Folder"
                font.family: Theme.sansFamily
                font.pixelSize: 10
                color: Theme.accent
            }
        }
        PressArea {
            anchors.fill: openRow
            cornerRadius: 2
            onClicked: root.actions.openExportFolder()
        }
    }
    // Where the file or folder is when no program on this desktop could show it.
    Rectangle {
        objectName: "unshownPathNote"
        visible: root.actions.unshownPath !== ""
        width: parent.width
        height: visible ? unshownColumn.implicitHeight + 20 : 0
        radius: 6
        color: Theme.opacity(Theme.muted, 0.3)
        border.width: 0.5
        border.color: Theme.opacity(Theme.border, 0.5)
        Column {
            id: unshownColumn
            x: 10
            y: 10
            width: parent.width - 20
            spacing: 4
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: "No program on this desktop could open it. It is here:"
                font.family: Theme.sansFamily
                font.pixelSize: 10
                color: Theme.textMuted
            }
            TextEdit {
                objectName: "unshownPath"
                width: parent.width
                readOnly: true
                selectByMouse: true
                selectByKeyboard: true
                wrapMode: TextEdit.WrapAnywhere
                textFormat: TextEdit.PlainText
                text: root.actions.unshownPath
                font.family: Theme.monoFamily
                font.pixelSize: 11
                color: Theme.foreground
                selectionColor: Theme.opacity(Theme.accent, 0.4)
                selectedTextColor: Theme.foreground
            }
        }
    }
}
