pragma ComponentBehavior: Bound
import QtQuick
import OreloManager
import QtQuick.Layouts

// A plain page for a step whose own page is not here yet: the step's name, one line about what
// it holds, and its way on.
Item {
    id: page

    required property int step
    property string detail: ""
    // { name, text, run } for each button, in order.
    property var actions: []

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 16

        Text {
            objectName: "stepTitle"
            Layout.alignment: Qt.AlignHCenter
            text: WizardTables.stepLabel(page.step)
            color: Theme.foreground
            font.family: Theme.serifFamily
            font.pixelSize: 28
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "stepDetail"
            Layout.alignment: Qt.AlignHCenter
            visible: text !== ""
            text: page.detail
            textFormat: Text.PlainText
            color: Theme.textMuted
            font.family: Theme.sansFamily
            font.pixelSize: 13
        }
        Flow {
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: 640
            spacing: 10
            Repeater {
                model: page.actions
                delegate: Rectangle {
                    id: entry
                    required property var modelData
                    objectName: modelData.name
                    width: label.implicitWidth + 32
                    height: label.implicitHeight + 18
                    radius: Theme.radiusSm
                    color: Theme.opacity(Theme.accent, area.hovered ? 0.16 : 0.08)
                    Text {
                        id: label
                        anchors.centerIn: parent
                        text: entry.modelData.text
                        color: Theme.accent
                        font.family: Theme.sansFamily
                        font.pixelSize: 13
                        font.weight: Font.Medium
                    }
                    PressArea {
                        id: area
                        anchors.fill: parent
                        onClicked: entry.modelData.run()
                    }
                }
            }
        }
    }
}
