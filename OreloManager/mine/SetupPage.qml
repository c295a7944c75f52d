import QtQuick
import OreloManager
import QtQuick.Controls
import QtQuick.Layouts

// "Into the Mine": where the media come from (dropped files or a Resolve timeline), the mode,
// the language and the length of the story, the credit estimate and the recent mines. Every value
// lives in the wizard; the page keeps only the drag-hover flag.
Item {
    id: page
    objectName: "setupPage"

    required property MineViewModel flow
    readonly property var bridge: flow.resolveBridge
    readonly property var files: flow.droppedFiles
    readonly property bool resolveSource: flow.sourceMode === 1
    readonly property bool auditMode: flow.selectedMode === 3
    property bool isDropTargeted: false

    // A source tab eases the exchange of the source sections and the arrival or departure of the
    // options column over 0.2 s; any other change of the source shows at once.
    property bool animateSource: false
    function chooseSourceAnimated(mode) {
        animateSource = true
        flow.chooseSource(mode)
        animateSource = false
    }
    // 0 shows only the files section, 1 only the Resolve one; in between both fade.
    property real resolveAmount: resolveSource ? 1 : 0
    Behavior on resolveAmount {
        enabled: page.animateSource
        NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
    }
    // 0 without the options column, 1 with it.
    property real optionsAmount: flow.sourceReady ? 1 : 0
    Behavior on optionsAmount {
        enabled: page.animateSource
        NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
    }

    // The two columns share the width equally once the options show; the divider takes 0.5.
    readonly property real columnWidth: optionsAmount >= 1 ? (width - 0.5) / 2
                                      : optionsAmount <= 0 ? width
                                      : width - optionsAmount * (width + 0.5) / 2
    readonly property real optionsWidth: optionsAmount >= 1 ? columnWidth - 64
                                       : Math.max(0, (width - 0.5 - columnWidth) - 64 * optionsAmount)

    // Drops and the open panel both end here: accepted, not yet listed files are added and probed.
    function handleDrop(urls) {
        files.addFiles(urls)
    }
    function browseFiles() {
        browsePicker.open(page)
    }

    // The recent mine whose folder the delete dialog asks about.
    property var pendingDelete: null
    function askDelete(row) {
        pendingDelete = row
        deleteDialog.open()
    }

    ConfirmDialog {
        id: deleteDialog
        objectName: "deleteMineDialog"
        title: "Delete this mine?"
        message: page.pendingDelete
                 ? "The folder of \u201c" + page.pendingDelete.timeline + "\u201d is deleted with everything in it, "
                   + "its exports included:\n" + page.pendingDelete.folder
                 : ""
        confirmText: "Delete"
        onConfirmed: {
            const row = page.pendingDelete
            page.pendingDelete = null
            if (row)
                flow.deleteSavedProject(row.id, row.folder)
        }
        onRejected: page.pendingDelete = null
    }

    MediaFilePicker {
        id: browsePicker
        objectName: "browsePicker"
        onFilesChosen: function(urls) { page.handleDrop(urls) }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // ---- left column: header, recent mines, source ----
        ScrollView {
            id: leftScroll
            objectName: "leftColumn"
            Layout.fillHeight: true
            Layout.preferredWidth: page.columnWidth
            Layout.minimumWidth: page.columnWidth
            Layout.maximumWidth: page.columnWidth
            contentWidth: availableWidth
            clip: true

            ColumnLayout {
                width: leftScroll.availableWidth
                spacing: 0

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.margins: 32
                    spacing: 0

                    // Header: title and the two source tabs.
                    ColumnLayout {
                        Layout.bottomMargin: 24
                        spacing: 8
                        Text {
                            text: "Into the Mine"
                            color: Theme.foreground
                            font: Theme.title(28)
                        }
                        Row {
                            Layout.topMargin: 4
                            spacing: 0
                            Repeater {
                                model: [{ label: "Drop Files", icon: "doc.badge.plus", mode: 0, name: "filesTab" },
                                        { label: "DaVinci Resolve", icon: "film", mode: 1, name: "resolveTab" }]
                                delegate: Rectangle {
                                    required property var modelData
                                    readonly property bool selected: flow.sourceMode === modelData.mode
                                    objectName: modelData.name
                                    width: tabRow.implicitWidth + 28
                                    height: tabRow.implicitHeight + 16
                                    radius: Theme.radiusSm
                                    color: selected ? Theme.opacity(Theme.accent, 0.08) : "transparent"
                                    Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                                    Row {
                                        id: tabRow
                                        anchors.centerIn: parent
                                        spacing: 6
                                        Icon {
                                            anchors.verticalCenter: parent.verticalCenter
                                            name: modelData.icon
                                            size: 11
                                            color: parent.parent.selected ? Theme.accent : Theme.textMuted
                                        }
                                        Text {
                                            anchors.verticalCenter: parent.verticalCenter
                                            text: modelData.label
                                            font.family: Theme.sansFamily
                                            font.pixelSize: 13
                                            font.weight: parent.parent.selected ? Font.DemiBold : Font.Normal
                                            color: parent.parent.selected ? Theme.accent : Theme.textMuted
                                        }
                                    }
                                    MouseArea {
                                        anchors.fill: parent
                                        onClicked: page.chooseSourceAnimated(modelData.mode)
                                    }
                                }
                            }
                        }
                    }

                    // Recent mines: the three newest saved mines.
                    ColumnLayout {
                        objectName: "recentMines"
                        visible: flow.recentMines.count > 0
                        Layout.fillWidth: true
                        Layout.bottomMargin: 20
                        spacing: 10
                        Row {
                            spacing: 6
                            Icon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: "clock.arrow.circlepath"
                                size: 10
                                color: Theme.opacity(Theme.textMuted, 0.6)
                            }
                            SectionCaption {
                                anchors.verticalCenter: parent.verticalCenter
                                text: "RECENT MINES"
                            }
                        }
                        Repeater {
                            model: flow.recentMines
                            delegate: Rectangle {
                                required property var model
                                required property int index
                                objectName: "recentMine" + index
                                Layout.fillWidth: true
                                implicitHeight: mineRow.implicitHeight + 24
                                radius: Theme.radiusSm
                                color: Theme.surface
                                border.color: Theme.opacity(Theme.border, 0.3)
                                border.width: 0.5
                                MouseArea {
                                    anchors.fill: parent
                                    onClicked: flow.openSavedProject(model.id, model.folder)
                                }
                                RowLayout {
                                    id: mineRow
                                    anchors.fill: parent
                                    anchors.leftMargin: 14
                                    anchors.rightMargin: 14
                                    spacing: 12
                                    PixelGemView { color: Theme.accent; size: 12 }
                                    ColumnLayout {
                                        Layout.fillWidth: true
                                        spacing: 4
                                        Text {
                                            Layout.fillWidth: true
                                            text: model.timeline
                                            textFormat: Text.PlainText
                                            elide: Text.ElideRight
                                            maximumLineCount: 1
                                            color: Theme.foreground
                                            font.family: Theme.sansFamily
                                            font.pixelSize: 13
                                            font.weight: Font.Medium
                                        }
                                        Row {
                                            spacing: 8
                                            Text {
                                                text: model.countText
                                                color: model.hasResults ? Theme.opacity(Theme.success, 0.8)
                                                                            : Theme.opacity(Theme.textMuted, 0.7)
                                                font.family: Theme.monoFamily
                                                font.pixelSize: 11
                                            }
                                            Text {
                                                text: model.targetText
                                                color: Theme.opacity(Theme.textMuted, 0.7)
                                                font.family: Theme.monoFamily
                                                font.pixelSize: 11
                                            }
                                            Text {
                                                visible: model.presetId !== undefined
                                                text: model.presetId !== undefined ? model.presetId : ""
                                                textFormat: Text.PlainText
                                                color: Theme.opacity(Theme.textMuted, 0.7)
                                                font.family: Theme.monoFamily
                                                font.pixelSize: 11
                                            }
                                        }
                                    }
                                    Icon {
                                        objectName: "deleteMine"
                                        name: "trash"
                                        size: 11
                                        color: Theme.opacity(Theme.textMuted, 0.3)
                                        MouseArea {
                                            anchors.fill: parent
                                            anchors.margins: -6
                                            onClicked: page.askDelete(flow.recentMines.get(index))
                                        }
                                    }
                                    Icon {
                                        name: "chevron.right"
                                        size: 11
                                        font.weight: Font.Medium
                                        color: Theme.opacity(Theme.textMuted, 0.3)
                                    }
                                }
                            }
                        }
                    }

                    // ---- source: the drop zone ----
                    Item {
                        id: dropZone
                        objectName: "dropZone"
                        visible: !page.resolveSource || page.resolveAmount < 1
                        enabled: !page.resolveSource
                        opacity: 1 - page.resolveAmount
                        Layout.fillWidth: true
                        implicitHeight: files.count === 0 ? emptyZone.implicitHeight : fileList.implicitHeight

                        DropArea {
                            anchors.fill: parent
                            onEntered: function(drag) {
                                page.isDropTargeted = drag.hasUrls
                                if (!drag.hasUrls)
                                    drag.accepted = false
                            }
                            onExited: page.isDropTargeted = false
                            onDropped: function(drop) {
                                page.isDropTargeted = false
                                if (drop.hasUrls)
                                    page.handleDrop(drop.urls)
                                drop.accept()
                            }
                        }

                        // Empty face.
                        Item {
                            id: emptyZone
                            objectName: "emptyDropZone"
                            visible: files.count === 0
                            width: parent.width
                            implicitHeight: emptyColumn.implicitHeight + 80
                            scale: page.isDropTargeted ? 1.01 : 1
                            Behavior on scale { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }

                            Rectangle {
                                anchors.fill: parent
                                radius: Theme.radiusMd
                                color: page.isDropTargeted ? Theme.opacity(Theme.accent, 0.04) : Theme.opacity(Theme.surface, 0.5)
                                Behavior on color { ColorAnimation { duration: 200 } }
                            }
                            DashedOutline {
                                anchors.fill: parent
                                radius: Theme.radiusMd
                                lineWidth: page.isDropTargeted ? 1.5 : 1
                                color: page.isDropTargeted ? Theme.accent : Theme.opacity(Theme.border, 0.3)
                            }
                            ColumnLayout {
                                id: emptyColumn
                                anchors.centerIn: parent
                                spacing: 16
                                Icon {
                                    Layout.alignment: Qt.AlignHCenter
                                    name: "arrow.down.doc"
                                    size: 32
                                    font.weight: Font.Light
                                    color: page.isDropTargeted ? Theme.accent : Theme.opacity(Theme.textMuted, 0.4)
                                }
                                ColumnLayout {
                                    Layout.alignment: Qt.AlignHCenter
                                    spacing: 6
                                    Text {
                                        Layout.alignment: Qt.AlignHCenter
                                        text: "Drop your raw earth here"
                                        color: page.isDropTargeted ? Theme.accent : Theme.foreground
                                        font.family: Theme.sansFamily
                                        font.pixelSize: 14
                                        font.weight: Font.Medium
                                    }
                                    Text {
                                        Layout.alignment: Qt.AlignHCenter
                                        text: "WAV, MP3, AIFF, FLAC, MOV, MP4, MXF"
                                        color: Theme.opacity(Theme.textMuted, 0.5)
                                        font.family: Theme.sansFamily
                                        font.pixelSize: 11
                                    }
                                }
                                TintedButton {
                                    objectName: "browseButton"
                                    Layout.alignment: Qt.AlignHCenter
                                    text: "Browse\u2026"
                                    horizontalPadding: 20
                                    onClicked: page.browseFiles()
                                }
                            }
                        }

                        // List face.
                        ColumnLayout {
                            id: fileList
                            objectName: "fileList"
                            visible: files.count > 0
                            width: parent.width
                            spacing: 10
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 6
                                Icon {
                                    name: "doc.on.doc"
                                    size: 10
                                    color: Theme.opacity(Theme.textMuted, 0.6)
                                }
                                SectionCaption { text: "SOURCE FILES" }
                                Item { Layout.fillWidth: true }
                                Text {
                                    objectName: "fileCount"
                                    text: files.countText
                                    color: Theme.opacity(Theme.textMuted, 0.5)
                                    font.family: Theme.monoFamily
                                    font.pixelSize: 11
                                }
                            }
                            Repeater {
                                model: files
                                delegate: Rectangle {
                                    required property string fileId
                                    required property string filename
                                    required property bool isProbing
                                    required property bool isVideo
                                    required property string durationText
                                    required property string sampleRateText
                                    required property string formattedSize
                                    required property int index
                                    objectName: "fileRow" + index
                                    Layout.fillWidth: true
                                    implicitHeight: rowLayout.implicitHeight + 20
                                    radius: Theme.radiusSm
                                    color: Theme.surface
                                    border.color: Theme.opacity(Theme.border, 0.3)
                                    border.width: 0.5
                                    RowLayout {
                                        id: rowLayout
                                        anchors.fill: parent
                                        anchors.leftMargin: 14
                                        anchors.rightMargin: 14
                                        spacing: 12
                                        Icon {
                                            Layout.preferredWidth: 20
                                            name: isVideo ? "film" : "waveform"
                                            size: 12
                                            color: Theme.opacity(Theme.accent, 0.7)
                                        }
                                        ColumnLayout {
                                            Layout.fillWidth: true
                                            spacing: 3
                                            Text {
                                                objectName: "fileName"
                                                Layout.fillWidth: true
                                                text: filename
                                                textFormat: Text.PlainText
                                                elide: Text.ElideRight
                                                maximumLineCount: 1
                                                color: Theme.foreground
                                                font.family: Theme.sansFamily
                                                font.pixelSize: 13
                                                font.weight: Font.Medium
                                            }
                                            Row {
                                                objectName: "fileDetail"
                                                spacing: 8
                                                Text {
                                                    visible: isProbing
                                                    text: "Probing\u2026"
                                                    color: Theme.opacity(Theme.accent, 0.7)
                                                    font.family: Theme.monoFamily
                                                    font.pixelSize: 11
                                                }
                                                Text {
                                                    objectName: "fileDuration"
                                                    visible: !isProbing && durationText !== ""
                                                    text: durationText
                                                    color: Theme.opacity(Theme.success, 0.8)
                                                    font.family: Theme.monoFamily
                                                    font.pixelSize: 11
                                                }
                                                Text {
                                                    visible: !isProbing && sampleRateText !== ""
                                                    text: sampleRateText
                                                    color: Theme.opacity(Theme.textMuted, 0.6)
                                                    font.family: Theme.monoFamily
                                                    font.pixelSize: 11
                                                }
                                                Text {
                                                    text: formattedSize
                                                    color: Theme.opacity(Theme.textMuted, 0.6)
                                                    font.family: Theme.monoFamily
                                                    font.pixelSize: 11
                                                }
                                            }
                                        }
                                        Rectangle {
                                            objectName: "removeFile"
                                            width: 24
                                            height: 24
                                            radius: 4
                                            color: Theme.surface
                                            Icon {
                                                anchors.centerIn: parent
                                                name: "xmark"
                                                size: 10
                                                font.weight: Font.Medium
                                                color: Theme.opacity(Theme.textMuted, 0.4)
                                            }
                                            MouseArea {
                                                anchors.fill: parent
                                                onClicked: files.remove(fileId)
                                            }
                                        }
                                    }
                                }
                            }
                            Row {
                                spacing: 12
                                TintedButton {
                                    objectName: "addMoreButton"
                                    icon: "plus"
                                    text: "Add More"
                                    fontSize: 12
                                    onClicked: page.browseFiles()
                                }
                                TintedButton {
                                    objectName: "clearAllButton"
                                    text: "Clear All"
                                    fontSize: 12
                                    filled: false
                                    textColor: Theme.opacity(Theme.textMuted, 0.6)
                                    onClicked: files.clear()
                                }
                            }
                        }
                    }

                    Text {
                        objectName: "browseError"
                        visible: (!page.resolveSource || page.resolveAmount < 1) && browsePicker.errorText !== ""
                        opacity: 1 - page.resolveAmount
                        Layout.fillWidth: true
                        Layout.topMargin: 10
                        text: browsePicker.errorText
                        wrapMode: Text.WordWrap
                        color: Theme.error
                        font.family: Theme.sansFamily
                        font.pixelSize: 12
                    }

                    // ---- source: Resolve ----
                    ColumnLayout {
                        visible: page.resolveSource || page.resolveAmount > 0
                        enabled: page.resolveSource
                        opacity: page.resolveAmount
                        Layout.fillWidth: true
                        spacing: 0

                        GlassCard {
                            objectName: "connectionCard"
                            Layout.fillWidth: true
                            Layout.bottomMargin: 20
                            cornerRadius: Theme.radiusMd
                            padding: 16
                            contentItem: RowLayout {
                                spacing: 14
                                Item {
                                    width: 40
                                    height: 40
                                    Rectangle {
                                        anchors.fill: parent
                                        radius: 20
                                        color: Theme.opacity(bridge.isConnected ? Theme.success : Theme.error, 0.1)
                                    }
                                    Rectangle {
                                        objectName: "statusDot"
                                        anchors.centerIn: parent
                                        width: 8
                                        height: 8
                                        radius: 4
                                        color: bridge.isConnected ? Theme.success : Theme.error
                                    }
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 4
                                    Text {
                                        objectName: "connectionStatus"
                                        text: bridge.isConnected ? "Connected" : "Not Connected"
                                        color: Theme.foreground
                                        font.family: Theme.sansFamily
                                        font.pixelSize: 14
                                        font.weight: Font.Medium
                                    }
                                    Text {
                                        objectName: "projectName"
                                        Layout.fillWidth: true
                                        text: bridge.projectName !== undefined && bridge.projectName !== null
                                              ? bridge.projectName : "DaVinci Resolve not detected"
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        color: Theme.textMuted
                                        font.family: Theme.sansFamily
                                        font.pixelSize: 12
                                    }
                                }
                                TintedButton {
                                    objectName: "refreshButton"
                                    text: "Refresh"
                                    fontSize: 12
                                    onClicked: flow.refreshResolve()
                                }
                            }
                        }

                        ColumnLayout {
                            visible: bridge.isConnected
                            Layout.fillWidth: true
                            spacing: 16

                            // Timeline picker.
                            ColumnLayout {
                                objectName: "timelinePicker"
                                Layout.fillWidth: true
                                spacing: 8
                                SectionCaption { text: "TIMELINE" }
                                Text {
                                    objectName: "noTimelines"
                                    visible: page.bridge.timelines.count === 0
                                    Layout.topMargin: 4
                                    Layout.bottomMargin: 4
                                    text: "No timelines found"
                                    color: Theme.textMuted
                                    font: Theme.body(14)
                                }
                                ThemedComboBox {
                                    id: timelineBox
                                    objectName: "timelineBox"
                                    visible: page.bridge.timelines.count > 0
                                    Layout.fillWidth: true
                                    model: flow.timelineChoices
                                    textRole: "display"
                                    currentIndex: flow.timelineChoice
                                    displayText: flow.selectedTimeline !== undefined && flow.selectedTimeline !== null
                                                 ? flow.selectedTimeline : "Select a timeline\u2026"
                                    onActivated: function(index) {
                                        flow.chooseTimeline(index)
                                    }
                                }
                            }

                            // Source preview of the chosen timeline.
                            Rectangle {
                                objectName: "sourcePreview"
                                visible: flow.selectedTimeline !== undefined && flow.selectedTimeline !== null
                                Layout.fillWidth: true
                                implicitHeight: previewRow.implicitHeight + 20
                                radius: 6
                                color: Theme.opacity(Theme.accent, 0.04)
                                border.color: Theme.opacity(Theme.accent, 0.15)
                                border.width: 1
                                RowLayout {
                                    id: previewRow
                                    anchors.fill: parent
                                    anchors.margins: 10
                                    spacing: 12
                                    Rectangle {
                                        width: 64
                                        height: 36
                                        radius: 4
                                        color: Theme.muted
                                        Icon {
                                            anchors.centerIn: parent
                                            name: "waveform"
                                            size: 16
                                            color: Theme.textMuted
                                        }
                                    }
                                    ColumnLayout {
                                        Layout.fillWidth: true
                                        spacing: 3
                                        Text {
                                            Layout.fillWidth: true
                                            text: flow.selectedTimeline !== undefined && flow.selectedTimeline !== null
                                                  ? flow.selectedTimeline : ""
                                            textFormat: Text.PlainText
                                            elide: Text.ElideRight
                                            maximumLineCount: 1
                                            color: Theme.foreground
                                            font.family: Theme.sansFamily
                                            font.pixelSize: 12
                                            font.weight: Font.Medium
                                        }
                                        Text {
                                            text: "Duration & tracks detected on export"
                                            color: Theme.textMuted
                                            font.family: Theme.sansFamily
                                            font.pixelSize: 10
                                        }
                                    }
                                    PixelGemView { color: Theme.accent; size: 12 }
                                }
                            }
                        }
                    }

                    Item { Layout.fillWidth: true; implicitHeight: 12 }
                }
            }
        }

        // ---- right column, once the source is ready ----
        Rectangle {
            visible: flow.sourceReady || page.optionsAmount > 0
            opacity: page.optionsAmount
            Layout.fillHeight: true
            Layout.preferredWidth: 0.5
            color: Theme.opacity(Theme.border, 0.15)
        }
        ColumnLayout {
            objectName: "optionsColumn"
            visible: flow.sourceReady || page.optionsAmount > 0
            enabled: flow.sourceReady
            opacity: page.optionsAmount
            Layout.fillHeight: true
            // The margins are outside the column's own width.
            Layout.preferredWidth: page.optionsWidth
            Layout.minimumWidth: page.optionsWidth
            Layout.maximumWidth: page.optionsWidth
            Layout.topMargin: 32
            Layout.bottomMargin: 32
            Layout.leftMargin: 32 * page.optionsAmount
            Layout.rightMargin: 32 * page.optionsAmount
            spacing: 0

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 20

                // Mode cards.
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    SectionCaption { text: "MODE" }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        Repeater {
                            model: WizardTables.modes
                            delegate: Item {
                                required property var modelData
                                readonly property bool selected: flow.selectedMode === modelData.mode
                                readonly property color modeColor: Theme[modelData.colorToken]
                                objectName: "modeCard" + modelData.mode
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                implicitHeight: cardColumn.implicitHeight + 28
                                Rectangle {
                                    anchors.fill: parent
                                    radius: Theme.radiusSm
                                    color: Theme.surface
                                    gradient: parent.selected ? selectedFill : null
                                    Gradient {
                                        id: selectedFill
                                        GradientStop { position: 0; color: Theme.opacity(modeColor, 0.12) }
                                        GradientStop { position: 1; color: Theme.opacity(modeColor, 0.03) }
                                    }
                                }
                                Rectangle {
                                    anchors.fill: parent
                                    radius: Theme.radiusSm
                                    color: "transparent"
                                    border.width: 0.5
                                    border.color: parent.selected ? Theme.opacity(parent.modeColor, 0.4)
                                                                  : Theme.opacity(Theme.border, 0.2)
                                }
                                ColumnLayout {
                                    id: cardColumn
                                    anchors.fill: parent
                                    anchors.topMargin: 14
                                    anchors.bottomMargin: 14
                                    anchors.leftMargin: 8
                                    anchors.rightMargin: 8
                                    spacing: 8
                                    PixelGemView {
                                        Layout.alignment: Qt.AlignHCenter
                                        color: parent.parent.modeColor
                                        size: 16
                                    }
                                    Text {
                                        objectName: "modeLabel"
                                        Layout.alignment: Qt.AlignHCenter
                                        text: modelData.label
                                        color: parent.parent.selected ? Theme.foreground : Theme.textMuted
                                        font.family: Theme.sansFamily
                                        font.pixelSize: 12
                                        font.weight: Font.DemiBold
                                    }
                                    Text {
                                        Layout.fillWidth: true
                                        horizontalAlignment: Text.AlignHCenter
                                        text: modelData.subtitle
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                        color: Theme.opacity(Theme.textMuted, 0.5)
                                        font.family: Theme.sansFamily
                                        font.pixelSize: 9
                                    }
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    onClicked: flow.chooseMode(modelData.mode)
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
                        currentIndex: WizardTables.languageIndex(flow.selectedLanguage)
                        onActivated: function(index) { flow.selectedLanguage = WizardTables.languages[index].code }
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
                            text: flow.lengthText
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
                        value: flow.targetMinutes
                        onMoved: flow.targetMinutes = value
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
                            border.width: lengthSlider.visualFocus ? 2 : 1
                        }
                    }
                    RowLayout {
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
                            text: flow.creditsText
                            color: Theme.accent
                            font.family: Theme.monoFamily
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                        }
                        Item { Layout.fillWidth: true }
                    }
                }
            }

            Item { Layout.fillHeight: true; Layout.minimumHeight: 16 }

            // Why the last start began no run.
            Text {
                objectName: "startProblem"
                visible: flow.startProblem !== ""
                Layout.fillWidth: true
                Layout.bottomMargin: 8
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: flow.startProblem
                textFormat: Text.PlainText
                font.family: Theme.sansFamily
                font.pixelSize: 12
                color: Theme.error
            }

            // Start button.
            Item {
                id: startButton
                objectName: "startButton"
                readonly property bool enabledNow: flow.actionEnabled
                readonly property color fill: page.auditMode ? Theme.gemAmethyst : Theme.accent
                Layout.fillWidth: true
                implicitHeight: startRow.implicitHeight + 32
                enabled: enabledNow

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
                        text: page.auditMode ? "Start Audit" : "Choose Style"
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
                MouseArea {
                    anchors.fill: parent
                    onClicked: flow.startFromSetup()
                }
            }
        }
    }
}
