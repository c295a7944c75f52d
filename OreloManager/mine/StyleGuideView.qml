pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import OreloManager

// Choosing a style by hand: the preset grid, a reference link and the six sliders behind a
// "Fine-tune" disclosure. Reads and writes the host's styleSliders, selectedPresetId and
// referenceURL on `host` directly.
Rectangle {
    id: root

    // Owner of styleSliders, selectedPresetId (text or null) and referenceURL.
    required property var host
    property bool showSliders: true
    // True for the short while a preset tap's values ease into the rows.
    property bool presetAnimating: false

    readonly property var presets: PageFigures.presets()
    readonly property var definitions: PageFigures.sliderDefinitions()

    implicitHeight: content.implicitHeight + 32
    radius: 8
    color: Theme.opacity(Theme.muted, 0.5)
    border.color: Theme.border
    border.width: 1
    clip: true

    function isSelected(preset) {
        return PageFigures.isChosenPreset(root.host.selectedPresetId, preset.id)
    }

    // Stores what the style rule made of a tap or a write.
    function apply(choice) {
        if (choice.selectedPresetId !== root.host.selectedPresetId)
            root.host.selectedPresetId = choice.selectedPresetId
        root.host.styleSliders = choice.styleSliders
    }

    function tapPreset(preset) {
        root.presetAnimating = true
        presetAnimation.restart()
        apply(PageFigures.presetTapped(root.host.selectedPresetId, root.host.styleSliders, preset.id))
    }

    Timer {
        id: presetAnimation
        interval: 200
        onTriggered: root.presetAnimating = false
    }

    // A slider's write: the one value, and the preset only while its values still match.
    function writeSlider(id, value) {
        // The hand on the thumb wins over a preset's easing still under way.
        presetAnimation.stop()
        root.presetAnimating = false
        apply(PageFigures.sliderWritten(root.host.selectedPresetId, root.host.styleSliders, id, value))
    }

    Column {
        id: content
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 16

        Row {
            spacing: 8
            Icon { name: "slider.horizontal.3"; size: 12; color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
            Text {
                text: "STYLE GUIDE"
                font.family: Theme.sansFamily
                font.pixelSize: 11
                font.weight: Font.DemiBold
                font.letterSpacing: 1.5
                color: Theme.accent
            }
        }

        Column {
            width: parent.width
            spacing: 12

            Grid {
                id: presetGrid
                objectName: "presetGrid"
                width: parent.width
                columns: 4
                columnSpacing: 8
                rowSpacing: 8
                Repeater {
                    model: root.presets
                    PresetButton {
                        required property var modelData
                        objectName: "preset_" + modelData.id
                        width: (presetGrid.width - 3 * 8) / 4
                        preset: modelData
                        isSelected: root.isSelected(modelData)
                        animated: root.presetAnimating
                        onAction: root.tapPreset(modelData)
                    }
                }
            }

            Column {
                width: parent.width
                spacing: 6
                Row {
                    spacing: 6
                    Icon { name: "link"; size: 10; color: Theme.textMuted; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        text: "Or paste a reference"
                        font.family: Theme.sansFamily
                        font.pixelSize: 11
                        color: Theme.textMuted
                    }
                }
                Row {
                    width: parent.width
                    spacing: 8
                    TextField {
                        id: referenceField
                        objectName: "referenceField"
                        width: parent.width - (clearButton.visible ? clearButton.width + 8 : 0)
                        text: root.host.referenceURL
                        placeholderText: "YouTube or Vimeo URL"
                        placeholderTextColor: Theme.opacity(Theme.textMuted, 0.5)
                        font.family: Theme.monoFamily
                        font.pixelSize: 12
                        color: Theme.foreground
                        leftPadding: 10
                        rightPadding: 10
                        topPadding: 7
                        bottomPadding: 7
                        selectByMouse: true
                        onTextEdited: root.host.referenceURL = text
                        background: Rectangle {
                            radius: 4
                            color: Theme.background
                            border.width: 1
                            border.color: root.host.referenceURL.length > 0 ? Theme.opacity(Theme.accent, 0.5) : Theme.border
                            FocusRing { shown: referenceField.activeFocus; cornerRadius: 4 }
                        }
                    }
                    Icon {
                        id: clearButton
                        objectName: "clearReference"
                        visible: root.host.referenceURL.length > 0
                        anchors.verticalCenter: parent.verticalCenter
                        name: "xmark.circle.fill"
                        size: 14
                        color: Theme.textMuted
                        PressArea {
                            anchors.fill: parent
                            cornerRadius: width / 2
                            onClicked: root.host.referenceURL = ""
                        }
                    }
                }
            }
        }

        Row {
            width: parent.width
            topPadding: 4
            bottomPadding: 4
            Item {
                width: parent.width
                height: 3
                Row {
                    anchors.centerIn: parent
                    spacing: 6
                    Repeater {
                        model: 5
                        Rectangle { width: 3; height: 3; radius: 1.5; color: Theme.opacity(Theme.border, 0.3) }
                    }
                }
            }
        }

        Item {
            width: parent.width
            height: Math.max(fineTune.implicitHeight, disclosure.implicitHeight)
            Text {
                id: fineTune
                text: "Fine-tune"
                anchors.verticalCenter: parent.verticalCenter
                font.family: Theme.sansFamily
                font.pixelSize: 12
                font.weight: Font.Medium
                color: Theme.foreground
            }
            Icon {
                id: disclosure
                objectName: "fineTuneToggle"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                name: root.showSliders ? "chevron.up" : "chevron.down"
                size: 10
                font.weight: Font.DemiBold
                color: Theme.textMuted
                PressArea {
                    anchors.fill: parent
                    anchors.margins: -4
                    cornerRadius: 4
                    onClicked: {
                        slidersSection.animating = true
                        sectionAnimation.restart()
                        root.showSliders = !root.showSliders
                    }
                }
                Timer {
                    id: sectionAnimation
                    interval: 200
                    onTriggered: slidersSection.animating = false
                }
            }
        }

        // Opens and closes over 0.2 s: the rows fade while the section's height follows.
        Item {
            id: slidersSection
            objectName: "slidersSection"
            width: parent.width
            height: root.showSliders ? sliderRows.implicitHeight : 0
            opacity: root.showSliders ? 1 : 0
            visible: root.showSliders || height > 0
            clip: true
            // Only the disclosure animates; the rows laying themselves out on creation do not.
            property bool animating: false
            Behavior on height { enabled: slidersSection.animating; NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
            Behavior on opacity { enabled: slidersSection.animating; NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }

            Column {
                id: sliderRows
                width: parent.width
                spacing: 14
                Repeater {
                    model: root.definitions
                    StyleSliderRow {
                        required property var modelData
                        objectName: "slider_" + modelData.id
                        width: sliderRows.width
                        definition: modelData
                        value: root.host.styleSliders[modelData.id]
                        animated: root.presetAnimating
                        onValueWritten: (v) => root.writeSlider(modelData.id, v)
                    }
                }
            }
        }
    }
}
