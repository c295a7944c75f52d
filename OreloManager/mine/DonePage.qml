import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import OreloManager

// "Daylight": what the run produced, the build in Resolve, the way on, the history of this
// source and the edit-list exports. Every outside text is shown as plain text.
Item {
    id: root

    // A miningResults value, or null.
    property var results: null
    property bool isMagicMode: false
    // The export folder, or null.
    property var exportDir: null
    property LocalPipeline pipeline
    // Owner of `rating` (null, 1 or 0): the wizard.
    property QtObject ratingHost
    // Whether "Clear caches & start fresh" is offered.
    property bool canStartFresh: true
    // Reveals and opens files; tests put a recorder here.
    property FileRevealer revealer: FileRevealer {}

    signal buildTimeline()
    signal backToReview()
    signal restyle()
    signal startOver()
    signal startFresh()

    // A build the wizard started (here or before the page was made) still runs.
    property bool buildRunning: false

    // View state
    property bool showConfetti: false
    property bool isBuilding: false
    property var buildStatus: null
    // Why the last export could not be written; shown under the export buttons.
    property string lastExportFailure: ""
    readonly property bool busy: isBuilding || buildRunning

    readonly property bool hasResults: results !== null && results !== undefined
    readonly property bool hasExportDir: exportDir !== null && exportDir !== undefined
    readonly property var pipelineResult: pipeline ? pipeline.buildResult : null
    readonly property var statusText: (buildStatus !== null && buildStatus !== undefined) ? buildStatus
                                      : ((pipelineResult !== null && pipelineResult !== undefined) ? pipelineResult : null)
    // The history lists the folder anew each time the page's inputs change.
    property var historyRows: []

    function refreshHistory() {
        historyRows = PageFigures.historyRows(root.pipeline, root.results)
    }

    function receiveBuildResult() {
        const value = root.pipeline ? root.pipeline.buildResult : null
        if (value === null || value === undefined)
            return
        root.isBuilding = false
        root.buildStatus = value
    }

    function tapBuild() {
        if (root.busy)
            return
        root.isBuilding = true
        root.buildStatus = null
        root.buildTimeline()
    }

    ResultsActions {
        id: actions
        pipeline: root.pipeline
        revealer: root.revealer
        results: root.results
        exportDir: root.exportDir
        onExportFailed: (line) => root.lastExportFailure = line
    }

    Connections {
        target: root.pipeline
        // Every write counts, also a repeat of the same text.
        function onBuildResultChanged() { root.receiveBuildResult() }
        function onLastExportDirChanged() { root.refreshHistory() }
        function onResultsChanged() { root.refreshHistory() }
    }
    onResultsChanged: refreshHistory()
    onPipelineChanged: refreshHistory()
    // A build that ends without an outcome (stopped) still ends the page's wait.
    onBuildRunningChanged: if (!buildRunning) isBuilding = false

    Component.onCompleted: {
        receiveBuildResult()
        refreshHistory()
        confettiTimer.start()
    }

    Timer {
        id: confettiTimer
        interval: 300
        onTriggered: root.showConfetti = true
    }

    Rectangle { anchors.fill: parent; color: Theme.background }

    Flickable {
        id: scroller
        objectName: "doneScroll"
        anchors.fill: parent
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: column
            x: 28
            width: scroller.width - 56
            spacing: 24

            Item { width: 1; height: 16 }

            // ---- celebration ----
            Column {
                id: celebration
                objectName: "celebration"
                width: parent.width
                spacing: 14

                Item {
                    id: ring
                    objectName: "gemRing"
                    width: parent.width
                    height: 120
                    readonly property point centre: Qt.point(width / 2, height / 2)

                    Repeater {
                        model: 12
                        Rectangle {
                            required property int index
                            readonly property point d: PageFigures.ringDisplacement(index, root.showConfetti)
                            width: 16
                            height: 16
                            radius: 8
                            color: Theme.opacity(Theme.chapterGems[index % Theme.chapterGems.length], 0.3)
                            x: ring.centre.x - 8 + dx
                            y: ring.centre.y - 8 + dy
                            property real dx: d.x
                            property real dy: d.y
                            opacity: root.showConfetti ? 0.6 : 0
                            Behavior on dx { SpringAnimation { spring: 4; damping: 0.3 } }
                            Behavior on dy { SpringAnimation { spring: 4; damping: 0.3 } }
                            Behavior on opacity { NumberAnimation { duration: 400 } }
                            layer.enabled: true
                            layer.effect: FastBlur { radius: 4; transparentBorder: true }
                        }
                    }
                    Repeater {
                        model: 12
                        PixelGemView {
                            required property int index
                            readonly property point d: PageFigures.ringDisplacement(index, root.showConfetti)
                            readonly property real k: root.showConfetti ? 1.2 : 0.3
                            objectName: "ringGem" + index
                            color: Theme.chapterGems[index % Theme.chapterGems.length]
                            size: 10
                            // Displaced first, then scaled about the ring's centre.
                            property real dx: d.x * k
                            property real dy: d.y * k
                            property real s: k
                            x: ring.centre.x - 5 + dx
                            y: ring.centre.y - 5 + dy
                            scale: s
                            opacity: root.showConfetti ? 1 : 0
                            Behavior on dx { SpringAnimation { spring: 4; damping: 0.3 } }
                            Behavior on dy { SpringAnimation { spring: 4; damping: 0.3 } }
                            Behavior on s { SpringAnimation { spring: 4; damping: 0.3 } }
                            Behavior on opacity { NumberAnimation { duration: 400 } }
                        }
                    }
                    PixelPickaxeView {
                        objectName: "ringPickaxe"
                        size: 40
                        anchors.centerIn: parent
                        property real s: root.showConfetti ? 1.1 : 0.5
                        scale: s
                        opacity: root.showConfetti ? 1 : 0
                        Behavior on s { SpringAnimation { spring: 4; damping: 0.3 } }
                        Behavior on opacity { NumberAnimation { duration: 400 } }
                    }
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "You struck gold"
                    font.family: Theme.serifFamily
                    font.pixelSize: 28
                    font.weight: Font.Bold
                    color: Theme.foreground
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "The story was always there. You just needed to dig."
                    font.family: Theme.serifFamily
                    font.pixelSize: 13
                    font.italic: true
                    color: Theme.opacity(Theme.textMuted, 0.6)
                }
                Text {
                    objectName: "countLine"
                    visible: root.hasResults
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: root.hasResults ? PageFigures.countLine(root.results) : ""
                    textFormat: Text.PlainText
                    font.family: Theme.sansFamily
                    font.pixelSize: 14
                    color: Theme.textMuted
                }
            }

            // ---- time saved ----
            Rectangle {
                id: timeSavedCard
                objectName: "timeSavedCard"
                readonly property var card: PageFigures.timeSaved(root.pipeline ? root.pipeline.probeResults : ({}))
                visible: card.shows
                width: parent.width
                height: visible ? savedColumn.implicitHeight + 32 : 0
                radius: Theme.radiusMd
                color: Theme.opacity(Theme.success, 0.06)
                border.color: Theme.opacity(Theme.success, 0.2)
                border.width: 0.5
                Column {
                    id: savedColumn
                    anchors.centerIn: parent
                    spacing: 6
                    Row {
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: 6
                        Icon { name: "clock.arrow.circlepath"; size: 12; color: Theme.success; anchors.verticalCenter: parent.verticalCenter }
                        Text {
                            text: "TIME SAVED"
                            font.family: Theme.sansFamily
                            font.pixelSize: 10
                            font.weight: Font.Bold
                            font.letterSpacing: 0.5
                            color: Theme.success
                        }
                    }
                    Text {
                        objectName: "timeSavedHeadline"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: timeSavedCard.card.headline
                        font.family: Theme.monoFamily
                        font.pixelSize: 28
                        font.weight: Font.Bold
                        color: Theme.foreground
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "of manual logging and paper editing"
                        font.family: Theme.sansFamily
                        font.pixelSize: 12
                        color: Theme.textMuted
                    }
                    Text {
                        objectName: "timeSavedSource"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: timeSavedCard.card.sourceLine
                        font.family: Theme.sansFamily
                        font.pixelSize: 10
                        color: Theme.opacity(Theme.textMuted, 0.5)
                    }
                }
            }

            // ---- build and navigation ----
            Column {
                id: buildBlock
                width: parent.width
                spacing: 14

                Item {
                    id: buildButton
                    objectName: "buildButton"
                    width: parent.width
                    height: buildRow.implicitHeight + 32
                    // The shadow is drawn from a copy of the shape, so the fill shows even
                    // where effects cannot be drawn.
                    Rectangle {
                        anchors.fill: parent
                        radius: Theme.radiusMd
                        color: Theme.accent
                        layer.enabled: true
                        layer.effect: DropShadow {
                            radius: 16
                            verticalOffset: 6
                            color: Theme.opacity(Theme.accent, root.busy ? 0.1 : 0.3)
                            transparentBorder: true
                        }
                    }
                    Rectangle {
                        id: buildFill
                        anchors.fill: parent
                        radius: Theme.radiusMd
                        color: root.busy ? Qt.tint(Theme.background, Theme.opacity(Theme.accent, 0.6)) : Theme.accent
                    }
                    Rectangle {
                        visible: !root.busy
                        anchors.fill: parent
                        radius: Theme.radiusMd
                        gradient: Gradient {
                            GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.15) }
                            GradientStop { position: 0.5; color: "transparent" }
                        }
                    }
                    Row {
                        id: buildRow
                        anchors.centerIn: parent
                        spacing: 10
                        PixelGemView {
                            visible: !root.busy
                            color: "white"
                            size: 11
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        SmallSpinner {
                            visible: root.busy
                            color: "white"
                            diameter: 14
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            objectName: "buildLabel"
                            text: root.busy ? "Building in Resolve..." : "Build Timeline in Resolve"
                            font.family: Theme.sansFamily
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                            color: "white"
                        }
                    }
                    TapHandler { onTapped: root.tapBuild() }
                }

                Text {
                    objectName: "buildStatusLine"
                    visible: root.statusText !== null
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: root.statusText !== null ? root.statusText : ""
                    textFormat: Text.PlainText
                    font.family: Theme.monoFamily
                    font.pixelSize: 12
                    color: root.statusText !== null && PageFigures.isFailureStatus(root.statusText) ? Theme.accent : Theme.success
                }

                Row {
                    width: parent.width
                    spacing: 12
                    Repeater {
                        model: [
                            { key: "reviewButton", icon: "list.bullet", label: "Review Segments", tint: Theme.foreground,
                              fill: Theme.surface, line: Theme.opacity(Theme.border, 0.3) },
                            { key: "restyleButton", icon: "paintbrush", label: "Re-mine", tint: Theme.accent,
                              fill: Theme.opacity(Theme.accent, 0.06), line: Theme.opacity(Theme.accent, 0.2) }
                        ]
                        Rectangle {
                            required property var modelData
                            required property int index
                            objectName: modelData.key
                            width: (buildBlock.width - 12) / 2
                            height: navRow.implicitHeight + 24
                            radius: Theme.radiusSm
                            color: modelData.fill
                            border.color: modelData.line
                            border.width: 0.5
                            Row {
                                id: navRow
                                anchors.centerIn: parent
                                spacing: 8
                                Icon { name: modelData.icon; size: 11; color: modelData.tint; anchors.verticalCenter: parent.verticalCenter }
                                Text {
                                    text: modelData.label
                                    font.family: Theme.sansFamily
                                    font.pixelSize: 13
                                    font.weight: Font.Medium
                                    color: modelData.tint
                                }
                            }
                            TapHandler { onTapped: index === 0 ? root.backToReview() : root.restyle() }
                        }
                    }
                }

                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    topPadding: 4
                    spacing: 20
                    Text {
                        objectName: "startOverButton"
                        text: "Mine another story"
                        font.family: Theme.sansFamily
                        font.pixelSize: 13
                        color: Theme.opacity(Theme.textMuted, 0.6)
                        TapHandler { onTapped: root.startOver() }
                    }
                    Row {
                        objectName: "startFreshButton"
                        visible: root.canStartFresh
                        spacing: 5
                        Icon { name: "trash"; size: 10; color: Theme.opacity(Theme.accent, 0.5); anchors.verticalCenter: parent.verticalCenter }
                        Text {
                            text: "Clear caches & start fresh"
                            font.family: Theme.sansFamily
                            font.pixelSize: 13
                            color: Theme.opacity(Theme.accent, 0.5)
                        }
                        TapHandler { onTapped: root.startFresh() }
                    }
                }
            }

            // ---- the Canary ----
            Rectangle {
                objectName: "magicExplanation"
                visible: root.isMagicMode
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(parent.width, magicColumn.implicitWidth + 24)
                height: visible ? magicColumn.implicitHeight + 24 : 0
                radius: 8
                color: Theme.opacity(Theme.torchGlow, 0.04)
                border.color: Theme.opacity(Theme.torchGlow, 0.2)
                border.width: 1
                Column {
                    id: magicColumn
                    x: 12
                    y: 12
                    width: parent.width - 24
                    spacing: 8
                    Row {
                        spacing: 6
                        Icon { name: "wand.and.stars"; size: 12; color: Theme.torchGlow; anchors.verticalCenter: parent.verticalCenter }
                        Text {
                            text: "The Canary found:"
                            font.family: Theme.serifFamily
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                            color: Theme.torchGlow
                        }
                    }
                    Text {
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: "Campfire-style \u00b7 slow build \u00b7 intimate tone \u2014 because the subject speaks reflectively about family and tradition"
                        font.family: Theme.sansFamily
                        font.pixelSize: 11
                        color: Theme.textMuted
                    }
                }
            }

            // ---- story structure ----
            Rectangle {
                id: storyPreview
                objectName: "storyPreview"
                visible: root.hasResults && root.results.structure.acts.length > 0
                width: parent.width
                height: visible ? storyColumn.implicitHeight + 24 : 0
                radius: 8
                color: Theme.opacity(Theme.muted, 0.3)
                clip: true
                Column {
                    id: storyColumn
                    x: 12
                    y: 12
                    width: parent.width - 24
                    spacing: 10
                    SectionCaption { text: "STORY STRUCTURE" }
                    Item {
                        width: parent.width
                        height: 44
                        Row {
                            spacing: 2
                            Repeater {
                                objectName: "actBars"
                                model: storyPreview.visible ? PageFigures.actBars(root.results, storyColumn.width) : []
                                Column {
                                    required property var modelData
                                    required property int index
                                    spacing: 4
                                    // The column is as wide as the wider of bar and name, so a
                                    // short bar still shows its whole name.
                                    Rectangle {
                                        objectName: "actBar" + index
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        width: modelData.width
                                        height: 24
                                        radius: 3
                                        color: Theme.opacity(Theme.chapterGems[index % Theme.chapterGems.length], 0.6)
                                        Text {
                                            anchors.centerIn: parent
                                            text: modelData.count
                                            font.family: Theme.monoFamily
                                            font.pixelSize: 9
                                            font.weight: Font.Bold
                                            color: "white"
                                        }
                                    }
                                    Text {
                                        objectName: "actName" + index
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        text: modelData.name
                                        textFormat: Text.PlainText
                                        maximumLineCount: 1
                                        font.family: Theme.sansFamily
                                        font.pixelSize: 8
                                        font.weight: Font.Medium
                                        color: Theme.textMuted
                                    }
                                }
                            }
                        }
                    }
                    Row {
                        spacing: 3
                        Repeater {
                            objectName: "ticks"
                            model: root.hasResults ? PageFigures.tickCount(root.results.segments.length) : 0
                            Rectangle { width: 4; height: 10; radius: 1; color: Theme.opacity(Theme.accent, 0.4) }
                        }
                        Text {
                            objectName: "tickOverflow"
                            visible: text.length > 0
                            text: root.hasResults ? PageFigures.tickOverflowText(root.results.segments.length) : ""
                            font.family: Theme.monoFamily
                            font.pixelSize: 8
                            color: Theme.textMuted
                        }
                    }
                }
            }

            // ---- quick stats ----
            Rectangle {
                id: statsCard
                objectName: "statsCard"
                visible: root.hasResults
                width: parent.width
                height: visible ? statsColumn.implicitHeight + 36 : 0
                radius: Theme.radiusMd
                color: Theme.surface
                border.color: Theme.opacity(Theme.border, 0.2)
                border.width: 0.5
                Column {
                    id: statsColumn
                    x: 18
                    y: 18
                    width: parent.width - 36
                    spacing: 14
                    SectionCaption { text: "QUICK STATS" }
                    Grid {
                        columns: 2
                        columnSpacing: 8
                        rowSpacing: 10
                        width: parent.width
                        Repeater {
                            model: root.hasResults ? [
                                { icon: "film", label: "Segments", value: String(root.results.segments.length) },
                                { icon: "text.bubble", label: "Subtitles", value: String(root.results.subtitles.length) },
                                { icon: "clock", label: "Duration", value: PageFigures.fmtDur(root.results.estimatedDuration) },
                                { icon: "list.number", label: "Acts", value: String(root.results.structure.acts.length) }
                            ] : []
                            Rectangle {
                                required property var modelData
                                required property int index
                                objectName: "stat_" + modelData.label
                                width: (statsColumn.width - 8) / 2
                                height: tileRow.implicitHeight + 22
                                radius: Theme.radiusSm
                                color: "transparent"
                                GradientRect {
                                    anchors.fill: parent
                                    radius: Theme.radiusSm
                                    gradient: Theme.stepGradient(index)
                                }
                                Row {
                                    id: tileRow
                                    x: 12
                                    anchors.verticalCenter: parent.verticalCenter
                                    spacing: 12
                                    Icon { width: 22; name: modelData.icon; size: 12; color: "white"; anchors.verticalCenter: parent.verticalCenter }
                                    Column {
                                        spacing: 3
                                        Text {
                                            objectName: "statValue"
                                            text: modelData.value
                                            textFormat: Text.PlainText
                                            font.family: Theme.monoFamily
                                            font.pixelSize: 15
                                            font.weight: Font.Bold
                                            color: Theme.foreground
                                        }
                                        Text {
                                            text: modelData.label
                                            font.family: Theme.sansFamily
                                            font.pixelSize: 10
                                            font.weight: Font.Medium
                                            color: Theme.opacity(Theme.textMuted, 0.7)
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }

            // ---- mine history ----
            Rectangle {
                id: mineVersionHistory
                objectName: "mineHistory"
                visible: root.historyRows.length > 0
                width: parent.width
                height: visible ? historyColumn.implicitHeight + 32 : 0
                radius: Theme.radiusMd
                color: Theme.surface
                border.color: Theme.opacity(Theme.border, 0.15)
                border.width: 0.5
                Column {
                    id: historyColumn
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 10
                    SectionCaption { text: "MINE HISTORY" }
                    Repeater {
                        model: root.historyRows
                        Rectangle {
                            required property var modelData
                            objectName: "historyRow_" + modelData.versionTag
                            readonly property bool current: modelData.current
                            width: historyColumn.width
                            height: rowContent.implicitHeight + 16
                            radius: 6
                            color: current ? Theme.opacity(Theme.success, 0.06) : Theme.opacity(Theme.muted, 0.2)
                            border.width: current ? 0.5 : 0
                            border.color: Theme.opacity(Theme.success, 0.2)
                            Row {
                                id: rowContent
                                x: 12
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 10
                                Text {
                                    width: 30
                                    text: modelData.versionTag
                                    font.family: Theme.monoFamily
                                    font.pixelSize: 12
                                    font.weight: Font.Bold
                                    color: current ? Theme.success : Theme.accent
                                }
                                Text {
                                    objectName: "historySegments"
                                    text: modelData.segmentsText
                                    font.family: Theme.sansFamily
                                    font.pixelSize: 11
                                    font.weight: current ? Font.Medium : Font.Normal
                                    color: current ? Theme.foreground : Theme.textMuted
                                }
                                Text {
                                    objectName: "historyDuration"
                                    text: modelData.durationText
                                    font.family: Theme.monoFamily
                                    font.pixelSize: 11
                                    font.weight: current ? Font.Medium : Font.Normal
                                    color: current ? Theme.foreground : Theme.textMuted
                                }
                            }
                            Text {
                                anchors.right: parent.right
                                anchors.rightMargin: 12
                                anchors.verticalCenter: parent.verticalCenter
                                text: modelData.trailingText
                                font.family: Theme.sansFamily
                                font.pixelSize: 10
                                font.weight: current ? Font.DemiBold : Font.Normal
                                color: current ? Theme.success : Theme.opacity(Theme.textMuted, 0.5)
                            }
                        }
                    }
                }
            }

            // ---- exports ----
            Column {
                id: exportOptions
                objectName: "exportOptions"
                width: parent.width
                spacing: 8
                SectionCaption { text: "EXPORT" }
                Row {
                    width: parent.width
                    spacing: 8
                    Repeater {
                        model: [
                            { key: "exportFCPXMLButton", icon: "film.stack", title: "FCPXML", subtitle: "FCP + Resolve", format: ResultsActions.FCPXML },
                            { key: "exportPremiereButton", icon: "rectangle.stack.badge.play", title: "Premiere", subtitle: "FCP7 XML", format: ResultsActions.Premiere },
                            { key: "exportEDLButton", icon: "list.bullet.rectangle", title: "EDL", subtitle: "Universal", format: ResultsActions.EDL }
                        ]
                        Rectangle {
                            required property var modelData
                            objectName: modelData.key
                            width: (exportOptions.width - 16) / 3
                            height: editColumn.implicitHeight + 20
                            radius: 6
                            color: Theme.opacity(Theme.muted, 0.3)
                            border.width: 1.5
                            border.color: root.hasResults ? Theme.opacity(Theme.accent, 0.5) : Theme.border
                            Column {
                                id: editColumn
                                anchors.centerIn: parent
                                spacing: 4
                                Icon {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    name: modelData.icon
                                    size: 14
                                    color: root.hasResults ? Theme.accent : Theme.textMuted
                                }
                                Text {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    text: modelData.title
                                    font.family: Theme.sansFamily
                                    font.pixelSize: 9
                                    font.weight: Font.Medium
                                    color: root.hasResults ? Theme.foreground : Theme.textMuted
                                }
                                Text {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    text: modelData.subtitle
                                    font.family: Theme.sansFamily
                                    font.pixelSize: 7
                                    color: Theme.textMuted
                                }
                            }
                            TapHandler {
                                onTapped: {
                                    if (actions.exportEditList(modelData.format) !== "")
                                        root.lastExportFailure = ""
                                }
                            }
                        }
                    }
                }
                Text {
                    objectName: "exportFailureLine"
                    visible: root.lastExportFailure !== ""
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: root.lastExportFailure.trim()
                    textFormat: Text.PlainText
                    font.family: Theme.monoFamily
                    font.pixelSize: 11
                    color: Theme.accent
                }
                Row {
                    width: parent.width
                    spacing: 8
                    Repeater {
                        model: [
                            { icon: "doc.text", label: "SRT", file: "subtitles.srt" },
                            { icon: "doc.plaintext", label: "The Echo", file: "transcript.txt" },
                            { icon: "doc.richtext", label: "The Map", file: "story_brief.md" }
                        ]
                        Rectangle {
                            required property var modelData
                            objectName: "fileButton_" + modelData.file
                            width: (exportOptions.width - 16) / 3
                            height: fileColumn.implicitHeight + 24
                            radius: 8
                            color: Theme.surface
                            border.width: root.hasExportDir ? 1 : 0.5
                            border.color: root.hasExportDir ? Theme.opacity(Theme.accent, 0.4) : Theme.opacity(Theme.border, 0.3)
                            Column {
                                id: fileColumn
                                anchors.centerIn: parent
                                spacing: 6
                                Icon {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    name: modelData.icon
                                    size: 16
                                    color: root.hasExportDir ? Theme.accent : Theme.textMuted
                                }
                                Text {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    text: modelData.label
                                    font.family: Theme.sansFamily
                                    font.pixelSize: 10
                                    font.weight: Font.Medium
                                    color: root.hasExportDir ? Theme.foreground : Theme.textMuted
                                }
                            }
                            TapHandler { onTapped: actions.revealFile(modelData.file) }
                        }
                    }
                }
                Item {
                    objectName: "openExportFolder"
                    visible: root.hasExportDir
                    width: parent.width
                    height: visible ? openRow.implicitHeight + 4 : 0
                    Row {
                        id: openRow
                        anchors.centerIn: parent
                        spacing: 4
                        Icon { name: "folder"; size: 10; color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
                        Text {
                            text: "Open Export Folder"
                            font.family: Theme.sansFamily
                            font.pixelSize: 10
                            color: Theme.accent
                        }
                    }
                    TapHandler { onTapped: actions.openExportFolder() }
                }
            }

            // ---- rating ----
            Rectangle {
                objectName: "rateSection"
                width: parent.width
                height: rateColumn.implicitHeight + 40
                radius: Theme.radiusMd
                color: Theme.surface
                border.color: Theme.opacity(Theme.border, 0.15)
                border.width: 0.5
                readonly property var rating: root.ratingHost ? root.ratingHost.rating : null
                Column {
                    id: rateColumn
                    x: 20
                    y: 20
                    width: parent.width - 40
                    spacing: 14
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "How'd we do?"
                        font.family: Theme.sansFamily
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: Theme.opacity(Theme.textMuted, 0.7)
                    }
                    Row {
                        width: parent.width
                        spacing: 16
                        Repeater {
                            model: [
                                { key: "rateGood", caption: "Good", value: 1, icon: "hand.thumbsup", a: Theme.success, fill: 0.08 },
                                { key: "rateNeedsWork", caption: "Needs work", value: 0, icon: "hand.thumbsdown", a: Theme.accent, fill: 0.06 }
                            ]
                            Rectangle {
                                required property var modelData
                                objectName: modelData.key
                                readonly property bool chosen: rateColumn.parent.rating === modelData.value
                                width: (rateColumn.width - 16) / 2
                                height: rateInner.implicitHeight + 32
                                radius: Theme.radiusSm
                                color: chosen ? Theme.opacity(modelData.a, modelData.fill) : Theme.surface
                                border.width: 0.5
                                border.color: chosen ? Theme.opacity(modelData.a, 0.2) : Theme.opacity(Theme.border, 0.15)
                                Column {
                                    id: rateInner
                                    anchors.centerIn: parent
                                    spacing: 8
                                    Icon {
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        name: modelData.icon + (parent.parent.chosen ? ".fill" : "")
                                        size: 22
                                        color: parent.parent.chosen ? modelData.a : Theme.opacity(Theme.textMuted, 0.4)
                                    }
                                    Text {
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        text: modelData.caption
                                        font.family: Theme.sansFamily
                                        font.pixelSize: 11
                                        font.weight: Font.Medium
                                        color: Theme.opacity(Theme.textMuted, 0.7)
                                    }
                                }
                                TapHandler { onTapped: if (root.ratingHost) root.ratingHost.rating = modelData.value }
                            }
                        }
                    }
                }
            }

            Item { width: 1; height: 20 }
        }
    }
}
