import QtQuick
import QtQuick.Layouts
import OreloManager

// One buried-gold moment: stars, time range and length, and why it matters; a tap opens it to
// show the moment's words and its Select control. Open and selected live in the page's state.
Item {
    id: card

    required property var moment
    required property AuditPageState pageState

    readonly property string momentId: moment.id
    readonly property bool open: pageState.expandedGold === momentId
    readonly property bool selected: Array.from(pageState.selectedMoments).indexOf(momentId) >= 0
    // False while the card grows or shrinks after opening or closing.
    readonly property bool settled: !heightAnimation.running

    implicitHeight: content.implicitHeight + 28

    Shadow {
        anchors.fill: parent
        visible: card.selected
        cornerRadius: 10
        color: Theme.opacity(Theme.accent, 0.2)
        blur: 8
        offsetY: 4
    }
    // The thin translucent material, stronger while open.
    Rectangle {
        anchors.fill: parent
        radius: 10
        color: Theme.surfaceHover
        opacity: card.open ? 0.8 : 0.5
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
    }
    GradientRect {
        anchors.fill: parent
        radius: 10
        visible: card.selected
        gradient: ({ kind: "linear", start: Qt.point(0, 0), end: Qt.point(1, 1),
                     stops: [{ position: 0, color: Theme.opacity(Theme.accent, 0.15) },
                             { position: 1, color: Theme.opacity(Theme.accent, 0.05) }] })
    }
    GradientRect {
        anchors.fill: parent
        radius: 10
        visible: !card.selected && card.open
        gradient: Theme.glassGradient
    }
    GradientRect {
        objectName: "goldOutline"
        anchors.fill: parent
        radius: 10
        strokeWidth: card.selected ? 1.5 : 0.5
        gradient: card.selected
                  ? ({ kind: "linear", start: Qt.point(0, 0), end: Qt.point(1, 1),
                       stops: [{ position: 0, color: Theme.opacity(Theme.accent, 0.7) },
                               { position: 1, color: Theme.opacity(Theme.accent, 0.3) }] })
                  : ({ kind: "linear", start: Qt.point(0.5, 0), end: Qt.point(0.5, 1),
                       stops: [{ position: 0, color: Theme.opacity(Theme.border, 0.4) },
                               { position: 1, color: Theme.opacity(Theme.border, 0.2) }] })
    }
    // The whole card takes the tap; the Select control above it keeps its own presses.
    PressArea {
        objectName: "goldCardTap"
        anchors.fill: parent
        onClicked: card.pageState.toggleCard(card.momentId)
    }

    Column {
        id: content
        x: 14
        y: 14
        width: card.width - 28
        spacing: 8

        RowLayout {
            width: parent.width
            spacing: 8

            // A 50-pt slot, wider when more stars than fit would run into the range.
            Item {
                Layout.preferredWidth: Math.max(50, stars.implicitWidth)
                Layout.preferredHeight: 12
                Row {
                    id: stars
                    objectName: "stars"
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Repeater {
                        model: card.pageState.starCount(card.moment.emotionalWeight)
                        Icon { name: "star.fill"; size: 8; color: Theme.systemYellow }
                    }
                }
            }
            Text {
                objectName: "goldRange"
                text: (card.pageState.layout, card.pageState.placeText(card.moment.startTime, card.moment.endTime))
                font: Theme.system(10, Font.Normal, Theme.Monospaced)
                color: Theme.textMuted
                textFormat: Text.PlainText
            }
            Item { Layout.fillWidth: true }
            Rectangle {
                implicitWidth: badge.implicitWidth + 12
                implicitHeight: badge.implicitHeight + 4
                radius: 3
                color: Theme.opacity(Theme.accent, 0.2)
                Text {
                    id: badge
                    objectName: "goldLength"
                    anchors.centerIn: parent
                    text: (card.pageState.layout, card.pageState.lengthText(card.moment.startTime, card.moment.endTime))
                    font: Theme.system(9, Font.Normal, Theme.Monospaced)
                    color: Theme.foreground
                    textFormat: Text.PlainText
                }
            }
        }

        Text {
            objectName: "goldHeadline"
            width: parent.width
            text: card.moment.reason
            font: Theme.system(12, Font.Medium)
            color: Theme.foreground
            wrapMode: Text.Wrap
            maximumLineCount: card.open ? 1000000 : 2
            elide: Text.ElideRight
            textFormat: Text.PlainText
        }

        Text {
            objectName: "goldExcerpt"
            visible: card.open
            width: parent.width
            topPadding: 4
            text: card.moment.text
            font: Theme.system(11, Font.Normal, Theme.Standard, true)
            color: Theme.textMuted
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }

        Item {
            visible: card.open
            width: parent.width
            height: selectControl.height

            Rectangle {
                id: selectControl
                objectName: "selectControl"
                width: selectLabel.implicitWidth + 20
                height: selectLabel.implicitHeight + 12
                radius: 6
                color: card.selected ? Theme.opacity(Theme.systemGreen, 0.15) : Theme.opacity(Theme.border, 0.3)

                Row {
                    id: selectLabel
                    anchors.centerIn: parent
                    spacing: 4
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: card.selected ? "checkmark.circle.fill" : "circle"
                        size: 11
                        color: card.selected ? Theme.systemGreen : Theme.foreground
                    }
                    Text {
                        objectName: "selectText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: card.selected ? "Selected" : "Select"
                        font: Theme.system(11, Font.Medium)
                        color: card.selected ? Theme.systemGreen : Theme.foreground
                    }
                }
                PressArea {
                    anchors.fill: parent
                    onClicked: card.pageState.toggleSelected(card.momentId)
                }
            }
        }
    }

    Behavior on implicitHeight { NumberAnimation { id: heightAnimation; duration: 200; easing.type: Easing.InOutQuad } }
}
