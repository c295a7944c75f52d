import QtQuick
import QtTest
import OreloManager
import OreloTest

// The engine's objects as the views reach them: the per-page objects are declared, the service
// objects are the shared singletons, and no published value can be written from QML.
TestCase {
    name: "EngineObjects"

    LocalPipeline { id: pipeline }
    CloudProcessor { id: cloud }
    ResolveBridge { id: bridge }

    // Assigning a published value must fail and leave it as it was.
    function checkReadOnly(object, property, value) {
        const before = object[property]
        let refused = false
        try {
            object[property] = value
        } catch (e) {
            refused = true
        }
        verify(refused, property + " was writable")
        compare(object[property], before, property + " changed")
    }

    function test_pipeline_initialState() {
        compare(pipeline.step, ModelEnums.PipelineStep.idle)
        compare(pipeline.progress, 0)
        compare(pipeline.errorMessage, undefined)
        compare(pipeline.lastExportDir, undefined)
        verify(pipeline.logs !== null)
        compare(pipeline.logs.count, 0)
    }

    // Each has-flag follows its value both ways and notifies with it; an empty text is a value.
    function test_pipeline_hasFlags_data() {
        return [
            { tag: "results", flag: "hasResults", signal: "resultsChanged",
              set: present => PageTestFiles.setResults(pipeline, present ? PageTestFiles.story(1, 2, [1]) : null) },
            { tag: "lastExportDir", flag: "hasLastExportDir", signal: "lastExportDirChanged",
              set: present => PageTestFiles.setExportDir(pipeline, present ? PageTestFiles.newFolder() : null) },
            { tag: "buildResult", flag: "hasBuildResult", signal: "buildResultChanged",
              set: present => PageTestFiles.setBuildResult(pipeline, present ? { outcome: "failed", text: "" } : null) },
        ]
    }
    function test_pipeline_hasFlags(data) {
        verify(!pipeline[data.flag])
        const spy = createTemporaryObject(spyComponent, this, { target: pipeline, signalName: data.signal })
        data.set(true)
        verify(pipeline[data.flag])
        compare(spy.count, 1)
        data.set(false)
        verify(!pipeline[data.flag])
        compare(spy.count, 2)
    }
    Component { id: spyComponent; SignalSpy { } }

    function test_cloud_initialState() {
        compare(cloud.currentStep, CloudSteps.ProcessingStep.idle)
        compare(cloud.progress, 0)
    }

    function test_singletons_areSharedInstances() {
        compare(AuthManager.isSignedIn, false)
        compare(AuthManager.plan, "Free")
        compare(PluginManager.isLoading, false)
        compare(UpdateManager.updateAvailable, false)
        compare(UpdateManager.downloadProgress, 0)
    }

    // Lists belong to the object that offers them.
    function test_ownedLists_areNotCreatable_data() {
        return [
            { tag: "log", type: "PipelineLogModel", reason: "The pipeline owns its log" },
            { tag: "records", type: "RecordListModel", reason: "Lists belong to the object that offers them" },
        ]
    }

    function test_ownedLists_areNotCreatable(data) {
        let made = null
        try {
            made = Qt.createQmlObject("import OreloManager; " + data.type + " { }", this, data.tag)
        } catch (e) {
            verify(String(e.qmlErrors[0].message).indexOf(data.reason) >= 0, e.message)
        }
        compare(made, null)
    }

    function test_publishedState_isReadOnly_data() {
        return [
            { tag: "pipeline.step", object: pipeline, property: "step", value: ModelEnums.PipelineStep.complete },
            { tag: "pipeline.progress", object: pipeline, property: "progress", value: 0.5 },
            { tag: "pipeline.lastExportDir", object: pipeline, property: "lastExportDir", value: "/tmp" },
            { tag: "pipeline.errorMessage", object: pipeline, property: "errorMessage", value: "x" },
            { tag: "pipeline.buildResult", object: pipeline, property: "buildResult", value: "x" },
            { tag: "pipeline.results", object: pipeline, property: "results", value: null },
            { tag: "pipeline.logs", object: pipeline, property: "logs", value: null },
            { tag: "pipeline.storySegments", object: pipeline, property: "storySegments", value: null },
            { tag: "pipeline.savedProjects", object: pipeline, property: "savedProjects", value: null },
            { tag: "pipeline.auditReport", object: pipeline, property: "auditReport", value: null },
            { tag: "bridge.isConnected", object: bridge, property: "isConnected", value: true },
            { tag: "bridge.timelines", object: bridge, property: "timelines", value: null },
            { tag: "cloud.currentStep", object: cloud, property: "currentStep", value: CloudSteps.ProcessingStep.complete },
            { tag: "cloud.progress", object: cloud, property: "progress", value: 1 },
            { tag: "auth.isSignedIn", object: AuthManager, property: "isSignedIn", value: true },
            { tag: "auth.credits", object: AuthManager, property: "credits", value: 99 },
            { tag: "plugin.isInstalled", object: PluginManager, property: "isInstalled", value: true },
            { tag: "update.updateAvailable", object: UpdateManager, property: "updateAvailable", value: true },
        ]
    }

    function test_publishedState_isReadOnly(data) {
        checkReadOnly(data.object, data.property, data.value)
    }
}
