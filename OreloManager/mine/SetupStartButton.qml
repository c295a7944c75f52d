import QtQuick
import OreloManager

// The setup page's start button: "Choose Style", or "Start Audit" in the audit mode; muted and
// without gloss or shadow until the source is ready.
ActionButton {
    id: startButton
    objectName: "startButton"

    required property MineViewModel flow
    readonly property bool auditMode: flow.selectedMode === ModelEnums.MiningMode.audit
    readonly property bool enabledNow: flow.actionEnabled
    readonly property color fill: auditMode ? Theme.gemAmethyst : Theme.accent

    enabled: enabledNow
    color: enabledNow ? fill : Theme.opacity(Theme.textMuted, 0.2)
    shadowColor: Theme.opacity(fill, 0.3)
    shadowShown: enabledNow
    glossy: enabledNow
    onClicked: startButton.flow.startFromSetup()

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
