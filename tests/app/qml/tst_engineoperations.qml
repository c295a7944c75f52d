import QtQuick
import QtTest
import OreloManager

// Pages start the engine's work through invokables and read the outcome from published state.
TestCase {
    name: "EngineOperations"

    LocalPipeline { id: miner }
    CloudProcessor { id: cloud }
    ResolveBridge { id: bridge }
    StorySegmentModel { id: edited }
    StylePresetModel { id: presets }

    property styleSliders sliders

    function initTestCase() {
        compare(engineFakes.setUpError, "")
    }

    // A run on dropped files, started as the style page starts it, ends with its story in QML.
    function test_filesRun_reachesQml() {
        let settled = false
        const task = miner.startRunOnFiles([engineFakes.toneFile], ModelEnums.MiningMode.fullMine, 3, "auto",
                                           sliders, "campfire", "", false, "")
        task.then(function () { settled = true })
        tryVerify(function () { return settled }, 120000, "the run's task never settled")
        compare(miner.errorMessage, undefined)
        compare(miner.step, ModelEnums.PipelineStep.complete)
        compare(miner.progress, 1)
        compare(miner.results.segments.length, 1)
        compare(miner.results.segments[0].transcript, engineFakes.spokenLine)
        compare(miner.storySegments.count, 1)
        verify(String(miner.lastExportDir).endsWith("/exports/tone"), miner.lastExportDir)
        verify(miner.logs.count > 5)

        // The review page edits its own copy.
        edited.assign(miner.results.segments)
        compare(edited.count, 1)
        compare(edited.get(0).transcript, engineFakes.spokenLine)
        verify(edited.remove(0))
        compare(edited.count, 0)
        compare(miner.storySegments.count, 1)

        miner.refreshProjects()
        compare(miner.savedProjects.count, 1)
        compare(miner.savedProjects.get(0).timeline, "tone")
    }

    function test_probe_settlesWithTheRecord() {
        let probe = null
        let missing = null
        miner.startProbe(engineFakes.toneFile).then(function (value) { probe = value })
        miner.startProbe("/no/such/file.wav").then(function (value) { missing = value })
        tryVerify(function () { return probe !== null && missing !== null }, 30000)
        compare(probe.filename, "tone.wav")
        fuzzyCompare(probe.duration, 12, 0.1)
        verify(probe.hasAudio)
        // ffprobe answers an empty object for a file it cannot open: a record without streams.
        compare(missing.hasAudio, false)
        compare(missing.duration, 0)
    }

    function test_exportFolder_fromName() {
        miner.setExportFolder("../../elsewhere")
        verify(String(miner.lastExportDir).endsWith("/exports/.._.._elsewhere"), miner.lastExportDir)
    }

    // A cloud job that cannot read its file fails through the object's error state.
    function test_cloudJobFailure_isPublished() {
        let outcome = null
        cloud.startProcessAudio("file:///no/such/audio.wav", "token", ModelEnums.MiningMode.fullMine)
            .then(function (value) { outcome = { value: value } })
        tryVerify(function () { return outcome !== null }, 30000)
        compare(outcome.value, undefined)
        compare(cloud.currentStep, CloudSteps.ProcessingStep.error)
        verify(String(cloud.errorMessage).length > 0)
        cloud.reset()
        compare(cloud.errorMessage, undefined)
    }

    // Without a running Resolve the bridge stays disconnected and lists no timelines.
    function test_bridgeConnect_settles() {
        let settled = false
        bridge.startConnect().then(function () { settled = true })
        tryVerify(function () { return settled }, 30000)
        compare(bridge.isConnected, false)
        compare(bridge.timelines.count, 0)
    }

    function test_presets_listInOrder() {
        compare(presets.count, 8)
        compare(presets.get(0).id, modelSamples.presets[0].id)
    }
}
