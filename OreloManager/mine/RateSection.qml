pragma ComponentBehavior: Bound
import QtQuick
import OreloManager

// "How did we do?": the results page's rating, written to the wizard.
Rectangle {
    id: root

    // Owner of `rating` (null, 1 or 0): the wizard.
    property var ratingHost
    objectName: "rateSection"
    width: parent.width
    height: rateColumn.implicitHeight + 40
    radius: Theme.radiusMd
    color: Theme.surface
    border.color: Theme.opacity(Theme.border, 0.15)
    border.width: 0.5
    readonly property var rating: root.ratingHost ? root.ratingHost.rating : null
    Column {
        id: rateColumn
        x: 20
        y: 20
        width: parent.width - 40
        spacing: 14
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "How'd we do?"
            font.family: Theme.sansFamily
            font.pixelSize: 13
            font.weight: Font.Medium
            color: Theme.opacity(Theme.textMuted, 0.7)
        }
        Row {
            width: parent.width
            spacing: 16
            Repeater {
                model: [
                    { key: "rateGood", caption: "Good", value: 1, icon: "hand.thumbsup", a: Theme.success, fill: 0.08 },
                    { key: "rateNeedsWork", caption: "Needs work", value: 0, icon: "hand.thumbsdown", a: Theme.accent, fill: 0.06 }
                ]
                Rectangle {
                    id: entry
                    required property var modelData
                    objectName: entry.modelData.key
                    readonly property bool chosen: root.rating === entry.modelData.value
                    width: (rateColumn.width - 16) / 2
                    height: rateInner.implicitHeight + 32
                    radius: Theme.radiusSm
                    color: chosen ? Theme.opacity(entry.modelData.a, entry.modelData.fill) : Theme.surface
                    border.width: 0.5
                    border.color: chosen ? Theme.opacity(entry.modelData.a, 0.2) : Theme.opacity(Theme.border, 0.15)
                    Column {
                        id: rateInner
                        anchors.centerIn: parent
                        spacing: 8
                        Icon {
                            anchors.horizontalCenter: parent.horizontalCenter
                            name: entry.modelData.icon + (entry.chosen ? ".fill" : "")
                            size: 22
                            color: entry.chosen ? entry.modelData.a : Theme.opacity(Theme.textMuted, 0.4)
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: entry.modelData.caption
                            font.family: Theme.sansFamily
                            font.pixelSize: 11
                            font.weight: Font.Medium
                            color: Theme.opacity(Theme.textMuted, 0.7)
                        }
                    }
                    PressArea {
                        anchors.fill: parent
                        onClicked: if (root.ratingHost) root.ratingHost.rating = entry.modelData.value
                    }
                }
            }
        }
    }
}
