pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import OreloManager

// The setup page's recent mines: the three newest saved mines, each opened by a click.
// A positioner, not a layout: a deleted mine takes its row away, and a layout whose width changes
// in that frame (the options column leaving as the file list empties, or the columns easing to
// another source) arranges the row already deleted. A positioner places only the children it has.
Column {
    id: root

    required property MineViewModel flow

    // The trash of a row was pressed; the page asks before anything is deleted.
    signal deleteAsked(var row)

    objectName: "recentMines"
    visible: root.flow.recentMines.count > 0
    spacing: 10
    Row {
        spacing: 6
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: "clock.arrow.circlepath"
            size: 10
            color: Theme.opacity(Theme.textMuted, 0.6)
        }
        SectionCaption {
            anchors.verticalCenter: parent.verticalCenter
            text: "RECENT MINES"
        }
    }
    Repeater {
        model: root.flow.recentMines
        delegate: Rectangle {
            id: entry
            required property var model
            required property int index
            objectName: "recentMine" + index
            width: root.width
            implicitHeight: mineRow.implicitHeight + 24
            radius: Theme.radiusSm
            color: Theme.surface
            border.color: Theme.opacity(Theme.border, 0.3)
            border.width: 0.5
            PressArea {
                anchors.fill: parent
                onClicked: root.flow.openSavedProject(entry.model.id, entry.model.folder)
            }
            RowLayout {
                id: mineRow
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                spacing: 12
                PixelGemView { color: Theme.accent; size: 12 }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        Layout.fillWidth: true
                        text: entry.model.name
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: Theme.foreground
                        font.family: Theme.sansFamily
                        font.pixelSize: 13
                        font.weight: Font.Medium
                    }
                    Row {
                        spacing: 8
                        Text {
                            text: entry.model.countText
                            color: entry.model.hasResults ? Theme.opacity(Theme.success, 0.8)
                                                        : Theme.opacity(Theme.textMuted, 0.7)
                            font.family: Theme.monoFamily
                            font.pixelSize: 11
                        }
                        Text {
                            text: entry.model.targetText
                            color: Theme.opacity(Theme.textMuted, 0.7)
                            font.family: Theme.monoFamily
                            font.pixelSize: 11
                        }
                        Text {
                            objectName: "minePreset"
                            visible: entry.model.hasPresetId
                            text: entry.model.hasPresetId ? entry.model.presetId : ""
                            textFormat: Text.PlainText
                            color: Theme.opacity(Theme.textMuted, 0.7)
                            font.family: Theme.monoFamily
                            font.pixelSize: 11
                        }
                    }
                }
                Icon {
                    objectName: "deleteMine"
                    name: "trash"
                    size: 11
                    color: Theme.opacity(Theme.textMuted, 0.3)
                    PressArea {
                        anchors.fill: parent
                        anchors.margins: -6
                        cornerRadius: 4
                        onClicked: root.deleteAsked(root.flow.recentMines.get(entry.index))
                    }
                }
                Icon {
                    name: "chevron.right"
                    size: 11
                    font.weight: Font.Medium
                    color: Theme.opacity(Theme.textMuted, 0.3)
                }
            }
        }
    }
}
