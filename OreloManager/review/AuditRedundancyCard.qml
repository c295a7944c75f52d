import QtQuick
import OreloManager

// Two passages of the cut that make the same point: as wide as its widest line, at the leading edge.
Rectangle {
    id: card

    required property var redundancy
    required property AuditPageState pageState
    // The width the section offers.
    property real maxWidth: 400

    readonly property real innerMax: maxWidth - 24

    width: Math.min(Math.max(topicMetrics.advanceWidth + 1, places.implicitWidth), innerMax) + 24
    height: content.implicitHeight + 24
    radius: 8
    color: Theme.opacity(Theme.systemOrange, 0.08)
    border.width: 1
    border.color: Theme.opacity(Theme.systemOrange, 0.3)

    TextMetrics {
        id: topicMetrics
        font: topic.font
        text: card.redundancy.topic
    }

    Column {
        id: content
        x: 12
        y: 12
        width: card.width - 24
        spacing: 8

        Text {
            id: topic
            objectName: "redundancyTopic"
            width: parent.width
            text: card.redundancy.topic
            font: Theme.system(12, Font.Medium)
            color: Theme.foreground
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
        Row {
            id: places
            spacing: 16

            Column {
                spacing: 2
                Text {
                    text: "First instance"
                    font: Theme.system(9)
                    color: Theme.textMuted
                }
                Text {
                    objectName: "firstRange"
                    text: (card.pageState.layout,
                           card.pageState.placeText(card.redundancy.firstStart, card.redundancy.firstEnd))
                    textFormat: Text.PlainText
                    font: Theme.system(10, Font.Normal, Theme.Monospaced)
                    color: Theme.systemOrange
                }
            }
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: "arrow.right"
                size: 10
                color: Theme.textMuted
            }
            Column {
                spacing: 2
                Text {
                    text: "Repeated at"
                    font: Theme.system(9)
                    color: Theme.textMuted
                }
                Text {
                    objectName: "secondRange"
                    text: (card.pageState.layout,
                           card.pageState.placeText(card.redundancy.secondStart, card.redundancy.secondEnd))
                    textFormat: Text.PlainText
                    font: Theme.system(10, Font.Normal, Theme.Monospaced)
                    color: Theme.systemOrange
                }
            }
        }
    }
}
