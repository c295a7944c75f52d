import QtQuick
import OreloManager

// The setup page's start button: "Choose Style", or "Start Audit" in the audit mode; muted and
// without gloss or shadow until the source is ready.
Item {
    id: startButton
    objectName: "startButton"

    required property MineViewModel flow
    readonly property bool auditMode: flow.selectedMode === ModelEnums.MiningMode.audit
    readonly property bool enabledNow: flow.actionEnabled
    readonly property color fill: auditMode ? Theme.gemAmethyst : Theme.accent

    implicitHeight: startRow.implicitHeight + 32
    enabled: enabledNow

    Shadow {
        objectName: "startShadow"
        anchors.fill: parent
        visible: startButton.enabledNow
        cornerRadius: Theme.radiusMd
        color: Theme.opacity(startButton.fill, 0.3)
        blur: 16
        offsetY: 6
    }
    Rectangle {
        id: startFill
        anchors.fill: parent
        radius: Theme.radiusMd
        color: startButton.enabledNow ? startButton.fill : Theme.opacity(Theme.textMuted, 0.2)
    }
    Rectangle {
        visible: startButton.enabledNow
        anchors.fill: parent
        radius: Theme.radiusMd
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.15) }
            GradientStop { position: 0.5; color: Qt.rgba(1, 1, 1, 0) }
        }
    }
    Row {
        id: startRow
        anchors.centerIn: parent
        spacing: 10
        Text {
            objectName: "startLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: startButton.auditMode ? "Start Audit" : "Choose Style"
            color: "white"
            font.family: Theme.sansFamily
            font.pixelSize: 15
            font.weight: Font.DemiBold
        }
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: "arrow.right"
            size: 13
            font.bold: true
            color: "white"
        }
    }
    PressArea {
        anchors.fill: parent
        cornerRadius: Theme.radiusMd
        onClicked: startButton.flow.startFromSetup()
    }
}
