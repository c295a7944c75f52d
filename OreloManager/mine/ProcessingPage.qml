import QtQuick
import OreloManager
import QtQuick.Controls
import QtQuick.Layouts

// "The Dig": follows the running pipeline live. It starts nothing and writes nothing into the
// pipeline; its one action is a confirmed cancel, or, once the run has failed, the way back.
// Its components are not bound: Qt 6.4 makes a bound component only in the very context it was
// declared in, and a list makes its footer (the log's cursor) in a context of its own, so the
// cursor would never be made.
Item {
    id: page
    objectName: "processingPage"

    required property LocalPipeline pipeline // the wizard's
    signal done()   // handed in by the wizard; the page never sends it
    signal cancel() // the user confirmed the cancel, or left the failed run

    property string dots: ""
    property int currentFact: 0
    property bool showCancelConfirm: false
    readonly property bool hasError: pipeline.hasErrorMessage

    Timer {
        objectName: "dotsTimer"
        interval: 500
        repeat: true
        running: !page.hasError
        onTriggered: page.dots = WizardTables.nextDots(page.dots)
    }
    Timer {
        objectName: "factTimer"
        interval: 5000
        repeat: true
        running: true
        onTriggered: page.currentFact = WizardTables.nextFact(page.currentFact)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header: pickaxe, title, status, progress.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 28
            Layout.bottomMargin: 16
            spacing: 12

            Item {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 36
                implicitHeight: 36
                PixelPickaxeAnimated {
                    objectName: "pickaxe"
                    anchors.centerIn: parent
                    swinging: !page.hasError
                }
            }
            Text {
                objectName: "title"
                Layout.alignment: Qt.AlignHCenter
                text: page.hasError ? "The dig stopped" : "Descending into the mine" + page.dots
                color: Theme.foreground
                font.family: Theme.sansFamily
                font.pixelSize: 18
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "status"
                Layout.alignment: Qt.AlignHCenter
                text: page.pipeline.stepText
                color: page.hasError ? Theme.error : Theme.accent
                font.family: Theme.sansFamily
                font.pixelSize: 13
                font.weight: Font.Medium
            }
            Item {
                objectName: "progressBar"
                Layout.fillWidth: true
                Layout.leftMargin: 48
                Layout.rightMargin: 48
                Layout.topMargin: 4
                implicitHeight: 6
                Rectangle {
                    anchors.fill: parent
                    radius: 5
                    color: Theme.opacity(Theme.border, 0.3)
                }
                // The torch-glow under the fill, as wide as the fill.
                Shadow {
                    objectName: "progressGlow"
                    width: progressFill.width
                    height: parent.height
                    visible: progressFill.visible
                    cornerRadius: 5
                    color: Theme.opacity(Theme.torchGlow, 0.4)
                    blur: 8
                    offsetY: 2
                }
                Rectangle {
                    id: progressFill
                    objectName: "progressFill"
                    height: parent.height
                    width: parent.width * Math.max(0, Math.min(1, page.pipeline.progress))
                    visible: width > 0
                    radius: 5
                    Behavior on width { NumberAnimation { duration: 500; easing.type: Easing.InOutQuad } }
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: Theme.torchGlow }
                        GradientStop { position: 1; color: Theme.accent }
                    }
                }
            }
            Row {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 4
                spacing: 6
                PixelGemView {
                    anchors.verticalCenter: parent.verticalCenter
                    color: Theme.accent
                    size: 9
                }
                Text {
                    objectName: "progressFigure"
                    anchors.verticalCenter: parent.verticalCenter
                    text: WizardTables.progressFigure(page.pipeline.progress)
                    color: Theme.opacity(Theme.textMuted, 0.6)
                    font.family: Theme.monoFamily
                    font.pixelSize: 11
                }
            }
        }

        // A fun fact, a new one every five seconds.
        Rectangle {
            objectName: "funFactCard"
            Layout.fillWidth: true
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.bottomMargin: 12
            implicitHeight: factRow.implicitHeight + 28
            radius: Theme.radiusSm
            color: Theme.surface
            border.color: Theme.opacity(Theme.border, 0.15)
            border.width: 0.5
            Behavior on implicitHeight { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
            RowLayout {
                id: factRow
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                spacing: 10
                Icon {
                    name: "lightbulb.fill"
                    size: 12
                    color: Qt.rgba(1.0, 0.8, 0.0, 0.8)
                }
                Text {
                    id: factText
                    objectName: "funFact"
                    Layout.fillWidth: true
                    text: WizardTables.funFacts[page.currentFact]
                    wrapMode: Text.WordWrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    color: Theme.textMuted
                    font.family: Theme.sansFamily
                    font.pixelSize: 12
                    Behavior on text {
                        SequentialAnimation {
                            NumberAnimation { target: factText; property: "opacity"; to: 0; duration: 150 }
                            PropertyAction {}
                            NumberAnimation { target: factText; property: "opacity"; to: 1; duration: 150 }
                        }
                    }
                }
            }
        }

        // The log, dressed as a terminal.
        Rectangle {
            objectName: "terminalView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            radius: Theme.radiusSm
            color: Theme.hex("110E0B")
            border.color: Theme.opacity(Theme.border, 0.2)
            border.width: 0.5
            clip: true

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    Layout.topMargin: 10
                    Layout.bottomMargin: 10
                    spacing: 7
                    Rectangle { width: 9; height: 9; radius: 4.5; color: Qt.rgba(1.0, 0.37, 0.34, 1) }
                    Rectangle { width: 9; height: 9; radius: 4.5; color: Qt.rgba(0.99, 0.74, 0.18, 1) }
                    Rectangle { width: 9; height: 9; radius: 4.5; color: Qt.rgba(0.16, 0.78, 0.25, 1) }
                    Item { Layout.fillWidth: true }
                    Text {
                        text: "orelo"
                        color: Theme.opacity(Theme.textMuted, 0.3)
                        font.family: Theme.monoFamily
                        font.pixelSize: 11
                    }
                }

                // Rows are made only for the lines in view, so a long run stays smooth.
                ListView {
                    id: logList
                    objectName: "logList"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    model: page.pipeline.logs
                    spacing: 4
                    topMargin: 16
                    bottomMargin: 16
                    leftMargin: 16
                    rightMargin: 16
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar { }

                    delegate: RowLayout {
                        id: entry
                        required property string timestamp
                        required property string text
                        required property int kind
                        width: ListView.view.width - ListView.view.leftMargin - ListView.view.rightMargin
                        spacing: 12
                        Text {
                            Layout.alignment: Qt.AlignTop
                            text: entry.timestamp
                            color: Theme.opacity(Theme.textMuted, 0.25)
                            font.family: Theme.monoFamily
                            font.pixelSize: 12
                        }
                        Text {
                            objectName: "logLine"
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignTop
                            text: parent.text
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Theme.logColor(parent.kind)
                            font.family: Theme.monoFamily
                            font.pixelSize: 12
                        }
                    }
                    footer: Text {
                        objectName: "cursor"
                        text: "\u258A"
                        color: Theme.opacity(Theme.accent, 0.5)
                        font.family: Theme.monoFamily
                        font.pixelSize: 12
                    }
                    // The cursor sits right under the last line, or alone at the top.
                    Binding {
                        target: logList.footerItem
                        when: logList.footerItem !== null
                        property: "topPadding"
                        value: logList.count > 0 ? 4 : 0
                    }
                    // Whenever lines come or go, the newest line and the cursor come into view, once
                    // the list has laid them out.
                    onCountChanged: toNewest.restart()
                    Timer {
                        id: toNewest
                        interval: 0
                        onTriggered: logList.positionViewAtEnd()
                    }
                }
            }
        }

        // The run's failure, when there is one.
        Rectangle {
            objectName: "errorBanner"
            visible: page.hasError
            Layout.fillWidth: true
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.bottomMargin: 10
            implicitHeight: errorRow.implicitHeight + 28
            radius: Theme.radiusSm
            color: Theme.opacity(Theme.accent, 0.06)
            RowLayout {
                id: errorRow
                anchors.fill: parent
                anchors.margins: 14
                spacing: 8
                Icon {
                    Layout.alignment: Qt.AlignTop
                    name: "exclamationmark.triangle.fill"
                    size: 12
                    color: Theme.accent
                }
                Text {
                    objectName: "errorText"
                    Layout.fillWidth: true
                    text: page.hasError ? page.pipeline.errorMessage : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    color: Theme.accent
                    font.family: Theme.sansFamily
                    font.pixelSize: 12
                }
            }
        }

        // While the run goes, a cancel that asks first; once it has failed there is nothing
        // left to lose, and the way back goes at once.
        Text {
            objectName: "cancelButton"
            visible: !page.hasError
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 16
            Layout.bottomMargin: 16
            text: "Cancel"
            color: Theme.opacity(Theme.textMuted, 0.4)
            font.family: Theme.sansFamily
            font.pixelSize: 13
            PressArea {
                anchors.fill: parent
                onClicked: page.showCancelConfirm = true
            }
        }
        Rectangle {
            objectName: "failedBackButton"
            visible: page.hasError
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 6
            Layout.bottomMargin: 16
            implicitWidth: backRow.implicitWidth + 36
            implicitHeight: backRow.implicitHeight + 20
            radius: Theme.radiusSm
            color: Theme.opacity(Theme.accent, 0.08)
            border.width: 0.5
            border.color: Theme.opacity(Theme.accent, 0.3)
            Row {
                id: backRow
                anchors.centerIn: parent
                spacing: 8
                Icon { name: "arrow.left"; size: 12; color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    text: "Back"
                    color: Theme.accent
                    font.family: Theme.sansFamily
                    font.pixelSize: 13
                    font.weight: Font.Medium
                }
            }
            PressArea {
                anchors.fill: parent
                onClicked: page.cancel()
            }
        }
    }

    ConfirmDialog {
        id: cancelDialog
        objectName: "cancelDialog"
        visible: page.showCancelConfirm
        title: "Cancel mining?"
        // A build stopped part-way takes its unfinished timeline out of Resolve again.
        message: page.pipeline.step === ModelEnums.PipelineStep.building
                 ? "Progress will be lost. The build in Resolve is stopped and its unfinished timeline taken out again."
                 : "Progress will be lost."
        cancelText: "Keep Mining"
        confirmText: "Cancel"
        onClosed: page.showCancelConfirm = false
        onConfirmed: page.cancel()
    }
}
