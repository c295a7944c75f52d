import QtQuick
import OreloManager

// "Daylight": what the run produced, the build in Resolve, the way on, the history of this
// source and the edit-list exports. Every outside text is shown as plain text.
Item {
    id: root

    // The wizard's pipeline: the run's results and export folder are read from it.
    required property LocalPipeline pipeline
    property bool isMagicMode: false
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
    // What could not be kept on disk of the story the review sent or carried on, one line each.
    property string storyProblems: ""

    // View state
    property bool showConfetti: false
    // Why the last export could not be written; shown under the export buttons.
    property string lastExportFailure: ""

    readonly property bool hasResults: pipeline.hasResults
    readonly property bool hasExportDir: pipeline.hasLastExportDir
    // The history lists the folder anew each time the pipeline's results or folder change.
    property var historyRows: []
    // The quick stats; the subtitles are counted in the SRT the run and each build write.
    property var quickStats: ({})

    function refreshHistory() {
        historyRows = PageFigures.historyRows(root.pipeline, root.pipeline.results)
        quickStats = PageFigures.quickStats(root.pipeline.results, root.pipeline.lastExportDir)
    }

    function tapBuild() {
        if (buildState.tap())
            root.buildTimeline()
    }

    ResultsBuildState {
        id: buildState
        pipeline: root.pipeline
        buildRunning: root.buildRunning
    }

    ResultsActions {
        id: resultsActions
        pipeline: root.pipeline
        revealer: root.revealer
        results: root.pipeline.results
        exportDir: root.pipeline.lastExportDir
        onExportFailed: (line) => root.lastExportFailure = line
    }

    Connections {
        target: root.pipeline
        function onLastExportDirChanged() { root.refreshHistory() }
        function onResultsChanged() { root.refreshHistory() }
        function onBuildResultChanged() { root.refreshHistory() }
    }
    onPipelineChanged: refreshHistory()

    Component.onCompleted: {
        refreshHistory()
        confettiTimer.start()
    }

    Timer {
        id: confettiTimer
        interval: 300
        onTriggered: root.showConfetti = true
    }

    Rectangle { anchors.fill: parent; color: Theme.background }

    // Clearing the caches throws away what later runs would reuse: asked first.
    // Leaving while a build runs stops it: asked first.
    ConfirmDialog {
        id: stopBuildDialog
        objectName: "stopBuildDialog"
        title: "Stop the build in Resolve?"
        message: "A timeline is being built in Resolve. Mining another story stops the build and takes "
                 + "its unfinished timeline out of Resolve again."
        cancelText: "Keep Building"
        confirmText: "Stop and Mine Another"
        onConfirmed: root.startOver()
    }

    ConfirmDialog {
        id: startFreshDialog
        objectName: "startFreshDialog"
        title: "Clear caches and start fresh?"
        message: "The cached audio, word timings and build files are deleted, with Orelo_subtitles.srt "
                 + "on the desktop, and the wizard starts over. Transcripts and your saved mines are kept."
        confirmText: "Clear Caches"
        onConfirmed: root.startFresh()
    }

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
            ResultsCelebration {
                width: parent.width
                results: root.pipeline.results
                hasResults: root.hasResults
                showConfetti: root.showConfetti
            }

            Text {
                objectName: "storyProblems"
                visible: root.storyProblems !== ""
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: root.storyProblems
                font.family: Theme.sansFamily
                font.pixelSize: 12
                color: Theme.error
            }

            // What was heard of the files where it was not what they gave first.
            Column {
                objectName: "heardNotes"
                visible: heardNoteLines.count > 0
                width: parent.width

                Repeater {
                    id: heardNoteLines
                    model: root.pipeline ? root.pipeline.heardNotes : []

                    Text {
                        required property string modelData
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        text: modelData
                        font.family: Theme.sansFamily
                        font.pixelSize: 12
                        color: Theme.textMuted
                    }
                }
            }

            // ---- time saved ----
            TimeSavedCard {
                width: parent.width
                pipeline: root.pipeline
            }

            // ---- build and navigation ----
            ResultsBuildButtons {
                width: parent.width
                build: buildState
                canStartFresh: root.canStartFresh
                onBuildTapped: root.tapBuild()
                onBackToReview: root.backToReview()
                onRestyle: root.restyle()
                onStartOver: buildState.busy ? stopBuildDialog.open() : root.startOver()
                onStartFresh: startFreshDialog.open()
            }

            // ---- the Canary ----
            CanaryExplanation {
                visible: root.isMagicMode
            }

            // ---- story structure ----
            StoryStructureCard {
                width: parent.width
                results: root.pipeline.results
                hasResults: root.hasResults
            }

            // ---- quick stats ----
            QuickStatsCard {
                width: parent.width
                stats: root.quickStats
                hasResults: root.hasResults
            }

            // ---- mine history ----
            MineHistoryList {
                width: parent.width
                historyRows: root.historyRows
            }

            // ---- exports ----
            ResultsExports {
                width: parent.width
                actions: resultsActions
                hasResults: root.hasResults
                hasExportDir: root.hasExportDir
                lastExportFailure: root.lastExportFailure
                onExportWritten: root.lastExportFailure = ""
            }

            // ---- rating ----
            RateSection {
                width: parent.width
                ratingHost: root.ratingHost
            }

            Item { width: 1; height: 20 }
        }
    }
}
