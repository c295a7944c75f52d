import QtQuick
import QtTest
import OreloManager
import OreloViewsTest

// Pages start the engine's work through the wizard and read the outcome from published state.
TestCase {
    name: "EngineOperations"

    LocalPipeline { id: miner }
    StorySegmentModel { id: edited }
    StylePresetModel { id: presets }

    // The wizard starts every run and probe the pages ask for; its list rows show the probes.
    MineViewModel { id: flow }
    Instantiator {
        id: fileRows
        model: flow.droppedFiles
        delegate: DroppedFileRow {}
    }

    function initTestCase() {
        compare(EngineFakes.setUpError, "")
    }

    // A dropped file is probed as it is added: the tone's record, and none for a file ffprobe
    // cannot open (a failed probe is no file of length 0).
    function test_1_dropProbesEachFile() {
        compare(flow.droppedFiles.addFiles([EngineFakes.toneFile, "/no/such/file.wav"]), 2)
        compare(fileRows.count, 2)
        tryVerify(function () {
            return !(fileRows.objectAt(0) as DroppedFileRow).isProbing
                && !(fileRows.objectAt(1) as DroppedFileRow).isProbing
        }, 30000)
        const probe = (fileRows.objectAt(0) as DroppedFileRow).probeResult
        compare(probe.filename, "tone.wav")
        fuzzyCompare(probe.duration, 12, 0.1)
        verify(probe.hasAudio)
        const missing = (fileRows.objectAt(1) as DroppedFileRow).probeResult
        verify(missing === undefined || missing === null, JSON.stringify(missing))
    }

    // A run on dropped files, started as the style page starts it, ends with its story in QML.
    function test_2_filesRun_reachesQml() {
        flow.droppedFiles.clear()
        compare(flow.droppedFiles.addFiles([EngineFakes.toneFile]), 1)
        flow.targetMinutes = 3
        flow.startFromStyle()
        compare(flow.startProblem, "")
        const run = flow.pipeline
        tryCompare(run, "step", ModelEnums.PipelineStep.complete, 120000, "the run never completed")
        compare(run.errorMessage, undefined)
        compare(run.progress, 1)
        compare(run.results.segments.length, 1)
        compare(run.results.segments[0].transcript, EngineFakes.spokenLine)
        compare(run.storySegments.count, 1)
        verify(run.logs.count > 5)

        // The review page edits its own copy.
        edited.assign(run.results.segments)
        compare(edited.count, 1)
        compare(edited.get(0).transcript, EngineFakes.spokenLine)
        verify(edited.remove(0))
        compare(edited.count, 0)
        compare(run.storySegments.count, 1)

        run.refreshProjects()
        compare(run.savedProjects.count, 1)
    }

    function test_exportFolder_fromName() {
        miner.setExportFolder("../../elsewhere")
        verify(String(miner.lastExportDir).endsWith("/exports/.._.._elsewhere"), miner.lastExportDir)
    }

    function test_presets_listInOrder() {
        compare(presets.count, 8)
        compare(presets.get(0).id, ModelSamples.presets[0].id)
    }
}
