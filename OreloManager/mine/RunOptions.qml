pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OreloManager

// The run's options on the setup page: the mode cards, the transcript language, the target length
// and the credit estimate.
ColumnLayout {
    id: root
    objectName: "runOptions"

    required property MineViewModel flow

    // Two rows of mode cards (a narrow page) are paid for with tighter gaps and no length scale.
    readonly property bool narrow: modeGrid.columns === 2
    spacing: narrow ? 12 : 20

    // Mode cards.
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 10
        SectionCaption { text: "MODE" }
        // Four cards in a row where their names fit, two rows of two where they would not.
        FontMetrics {
            id: modeLabelMetrics
            font.family: Theme.sansFamily
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }
        GridLayout {
            id: modeGrid
            objectName: "modeGrid"
            Layout.fillWidth: true
            readonly property real widestLabel:
                Math.max(...Array.from(WizardTables.modes, m => Math.ceil(modeLabelMetrics.advanceWidth(m.label))))
            // A card's label has the card's width less 8 on either side. Before the grid has
            // its width it counts on one row, the usual case, so the page is placed at once.
            columns: width <= 0 || (width - 3 * columnSpacing) / 4 - 16 >= widestLabel ? 4 : 2
            columnSpacing: 10
            rowSpacing: 10
            Repeater {
                model: WizardTables.modes
                delegate: Item {
                    id: entry
                    required property var modelData
                    readonly property bool selected: root.flow.selectedMode === modelData.mode
                    readonly property color modeColor: Theme[modelData.colorToken]
                    objectName: "modeCard" + modelData.mode
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: cardColumn.implicitHeight + (modeGrid.columns === 4 ? 28 : 20)
                    Rectangle {
                        anchors.fill: parent
                        radius: Theme.radiusSm
                        color: Theme.surface
                        gradient: entry.selected ? selectedFill : null
                        Gradient {
                            id: selectedFill
                            GradientStop { position: 0; color: Theme.opacity(entry.modeColor, 0.12) }
                            GradientStop { position: 1; color: Theme.opacity(entry.modeColor, 0.03) }
                        }
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: Theme.radiusSm
                        color: "transparent"
                        border.width: 0.5
                        border.color: entry.selected ? Theme.opacity(entry.modeColor, 0.4)
                                                      : Theme.opacity(Theme.border, 0.2)
                    }
                    ColumnLayout {
                        id: cardColumn
                        anchors.fill: parent
                        anchors.topMargin: modeGrid.columns === 4 ? 14 : 10
                        anchors.bottomMargin: modeGrid.columns === 4 ? 14 : 10
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        spacing: 8
                        PixelGemView {
                            Layout.alignment: Qt.AlignHCenter
                            color: entry.modeColor
                            size: 16
                        }
                        Text {
                            objectName: "modeLabel"
                            Layout.alignment: Qt.AlignHCenter
                            Layout.maximumWidth: cardColumn.width
                            elide: Text.ElideRight
                            text: entry.modelData.label
                            color: entry.selected ? Theme.foreground : Theme.textMuted
                            font.family: Theme.sansFamily
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                        }
                        // Two rows of cards leave no room for more than a word of it.
                        Text {
                            visible: modeGrid.columns === 4
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            text: entry.modelData.subtitle
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: Theme.opacity(Theme.textMuted, 0.5)
                            font.family: Theme.sansFamily
                            font.pixelSize: 9
                        }
                    }
                    PressArea {
                        anchors.fill: parent
                        onClicked: root.flow.chooseMode(entry.modelData.mode)
                    }
                }
            }
        }
    }

    // Language.
    RowLayout {
        Layout.fillWidth: true
        SectionCaption { text: "LANGUAGE" }
        Item { Layout.fillWidth: true }
        ThemedComboBox {
            id: languageBox
            objectName: "languageBox"
            Layout.preferredWidth: 160
            model: WizardTables.languages
            textRole: "name"
            valueRole: "code"
            currentIndex: WizardTables.languageIndex(root.flow.selectedLanguage)
            onActivated: function(index) { root.flow.selectedLanguage = WizardTables.languages[index].code }
        }
    }

    // Target length: the slider writes back only when the user moves it, so a loaded
    // 7.5 or 45 minutes is never snapped or clamped.
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 10
        RowLayout {
            Layout.fillWidth: true
            SectionCaption { text: "TARGET LENGTH" }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "lengthText"
                text: root.flow.lengthText
                color: Theme.accent
                font.family: Theme.monoFamily
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
        }
        Slider {
            id: lengthSlider
            objectName: "lengthSlider"
            Layout.fillWidth: true
            from: 1
            to: 30
            stepSize: 1
            snapMode: Slider.SnapAlways
            value: root.flow.targetMinutes
            onMoved: root.flow.targetMinutes = value
            // Drawn here so the track is in the accent colour in every style.
            background: Item {
                x: lengthSlider.leftPadding
                y: lengthSlider.topPadding + lengthSlider.availableHeight / 2 - height / 2
                implicitWidth: 200
                implicitHeight: 4
                width: lengthSlider.availableWidth
                height: implicitHeight
                Rectangle {
                    anchors.fill: parent
                    radius: 2
                    color: Theme.opacity(Theme.border, 0.6)
                }
                Rectangle {
                    objectName: "lengthFill"
                    width: lengthSlider.visualPosition * parent.width
                    height: parent.height
                    radius: 2
                    color: Theme.accent
                }
            }
            handle: Rectangle {
                objectName: "lengthHandle"
                x: lengthSlider.leftPadding + lengthSlider.visualPosition * (lengthSlider.availableWidth - width)
                y: lengthSlider.topPadding + lengthSlider.availableHeight / 2 - height / 2
                implicitWidth: 16
                implicitHeight: 16
                radius: 8
                color: lengthSlider.pressed ? Qt.darker("white", 1.08) : "white"
                border.color: Theme.accent
                border.width: lengthSlider.activeFocus && lengthSlider.focusReason !== Qt.MouseFocusReason ? 2 : 1
                FocusRing {
                    focusOf: lengthSlider
                    cornerRadius: 8
                }
            }
        }
        RowLayout {
            visible: !root.narrow
            Layout.fillWidth: true
            Text {
                text: "1 min"
                color: Theme.opacity(Theme.textMuted, 0.4)
                font.family: Theme.sansFamily
                font.pixelSize: 10
            }
            Item { Layout.fillWidth: true }
            Text {
                text: "30 min"
                color: Theme.opacity(Theme.textMuted, 0.4)
                font.family: Theme.sansFamily
                font.pixelSize: 10
            }
        }
    }

    // Credit estimate.
    Rectangle {
        objectName: "creditsEstimate"
        Layout.fillWidth: true
        implicitHeight: creditsRow.implicitHeight + 28
        radius: Theme.radiusSm
        color: Theme.opacity(Theme.accent, 0.04)
        border.color: Theme.opacity(Theme.accent, 0.1)
        border.width: 0.5
        RowLayout {
            id: creditsRow
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 10
            Icon {
                name: "diamond.fill"
                size: 12
                color: Theme.opacity(Theme.accent, 0.8)
            }
            Text {
                text: "Estimated cost:"
                color: Theme.textMuted
                font.family: Theme.sansFamily
                font.pixelSize: 13
            }
            Text {
                objectName: "creditsText"
                text: root.flow.creditsText
                color: Theme.accent
                font.family: Theme.monoFamily
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
            Item { Layout.fillWidth: true }
        }
    }
}
