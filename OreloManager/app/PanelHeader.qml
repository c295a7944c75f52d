import QtQuick
import QtQuick.Layouts
import OreloManager

// The muted title row at the top of a panel card, spanning the card's width.
RowLayout {
    property alias title: headerText.text

    Layout.fillWidth: true
    Layout.leftMargin: 16
    Layout.rightMargin: 16
    Layout.topMargin: 14
    Layout.bottomMargin: 10

    Text {
        id: headerText
        font: Theme.system(12, Font.Medium)
        color: Theme.textMuted
    }
    Item { Layout.fillWidth: true }
}
