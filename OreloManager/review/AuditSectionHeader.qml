import QtQuick
import QtQuick.Layouts
import OreloManager

// A finding section's header row: caption, optional symbol, and a count at the trailing edge.
RowLayout {
    id: row

    property string label
    property string symbol
    property string countText
    property color accent: Theme.accent

    SectionCaption { text: row.label }
    Icon {
        visible: row.symbol !== ""
        name: row.symbol
        size: 10
        color: row.accent
    }
    Item { Layout.fillWidth: true }
    Text {
        objectName: "sectionCount"
        visible: row.countText !== ""
        text: row.countText
        font: Theme.system(11, Font.Normal, Theme.Monospaced)
        color: row.accent
        textFormat: Text.PlainText
    }
}
