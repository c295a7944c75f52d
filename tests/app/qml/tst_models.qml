import QtQuick
import QtTest
import OreloManager
import OreloViewsTest

// Views read the records' fields directly, as they arrive from C++.
TestCase {
    name: "Models"

    // Typed properties, as a card or a preset button declares them.
    property storySegment segment
    property stylePreset preset

    function test_segmentFields() {
        const results = ModelSamples.results
        compare(results.segments.length, 2)
        const segment = results.segments[0]
        compare(segment.id, 3)
        compare(segment.index, 3)
        compare(segment.startTime, 125.5)
        compare(segment.endTime, 158.25)
        compare(segment.sourceClip, "interview_a.mov")
        compare(segment.transcript, "We built it by hand.")
        compare(segment.translation, "Wir haben es von Hand gebaut.")
        compare(segment.chapter, "Origins")
        compare(results.segments[1].chapter, undefined)
        compare(results.segments[1].translation, "")
    }

    function test_typedProperties() {
        segment = ModelSamples.results.segments[0]
        compare(segment.transcript, "We built it by hand.")
        compare(segment.chapter, "Origins")
        preset = ModelSamples.presets[7]
        compare(preset.name, "Portrait")
        compare(preset.sliders.silence, 0.65)
    }

    function test_structureAndSubtitles() {
        const results = ModelSamples.results
        compare(results.structure.totalDuration, 42.75)
        compare(results.structure.acts.length, 1)
        compare(results.structure.acts[0].name, "Act I")
        compare(results.structure.acts[0].segments.length, 2)
        compare(results.structure.acts[0].segments[1], 1)
        compare(results.subtitles[0].text, "Hello")
        compare(results.estimatedDuration, 43)
    }

    function test_presetsAndSliders() {
        const presets = ModelSamples.presets
        compare(presets.length, 8)
        compare(presets[0].name, "Cin\u00e9ma V\u00e9rit\u00e9")
        compare(presets[0].id, "cinema-verite")
        compare(presets[2].icon, "fork.knife")
        compare(presets[4].sliders.pace, 0.95)
        const rows = ModelSamples.sliderDefinitions
        compare(rows.length, 6)
        compare(rows[3].label, "Length")
        // A row's id names the slider field it edits.
        compare(presets[4].sliders[rows[5].id], 0.05)
    }
}
