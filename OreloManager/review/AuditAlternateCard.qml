pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import OreloManager

// An unused take that tells a used moment better: the current and the better range, and its words.
Rectangle {
    id: card

    required property var take
    required property AuditPageState pageState

    height: content.implicitHeight + 24
    radius: 8
    color: Theme.opacity(Theme.systemBlue, 0.06)
    border.width: 1
    border.color: Theme.opacity(Theme.systemBlue, 0.3)

    Column {
        id: content
        x: 12
        y: 12
        width: card.width - 24
        spacing: 10

        Text {
            objectName: "alternateReason"
            width: parent.width
            text: card.take.reason
            font: Theme.system(12, Font.Medium)
            color: Theme.foreground
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
        Column {
            width: parent.width
            spacing: 8
            Repeater {
                model: [
                    { name: "currentRow", label: "Current", start: card.take.existingStart,
                      end: card.take.existingEnd, color: Theme.textMuted },
                    { name: "betterRow", label: "Better", start: card.take.alternateStart,
                      end: card.take.alternateEnd, color: Theme.systemBlue }
                ]
                RowLayout {
                    id: entry
                    required property var modelData
                    objectName: modelData.name
                    width: parent.width
                    Text {
                        Layout.preferredWidth: 60
                        text: entry.modelData.label
                        font: Theme.system(9, Font.DemiBold)
                        color: entry.modelData.color
                    }
                    Text {
                        objectName: "range"
                        text: (card.pageState.layout, card.pageState.placeText(entry.modelData.start,
                                                                               entry.modelData.end))
                        textFormat: Text.PlainText
                        font: Theme.system(10, Font.Normal, Theme.Monospaced)
                        color: entry.modelData.color
                    }
                    Item { Layout.fillWidth: true }
                }
            }
        }
        Text {
            objectName: "alternateText"
            width: parent.width
            topPadding: 4
            text: card.take.alternateText
            font: Theme.system(11, Font.Normal, Theme.Standard, true)
            color: Theme.textMuted
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
    }
}
