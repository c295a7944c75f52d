import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import QtTest
import OreloManager
import OreloTest

// The shared widgets drawn for real on the offscreen platform.
TestCase {
    id: testCase
    name: "Widgets"
    when: windowShown
    width: 700
    height: 900

    // TestCase itself is never drawn: every test shows its items in a window of its own.
    Component {
        id: windowComponent
        Window { width: 700; height: 900; visible: true; color: "black" }
    }
    function show(component, properties) {
        const window = createTemporaryObject(windowComponent, testCase)
        const item = createTemporaryObject(component, window.contentItem, properties || {})
        verify(item)
        waitForRendering(item)
        return item
    }

    function save(item, file) {
        if (Screenshots.folder !== "") {
            waitForRendering(item)
            grabImage(item).save(Screenshots.folder + "/" + file)
        }
    }

    // Colour of the pixel at the centre of cell (column, row) of a grid of `cell` points.
    function cellColour(image, column, row, cell) {
        return image.pixel(Math.floor(column * cell + cell / 2), Math.floor(row * cell + cell / 2))
    }

    function sameColour(a, b) {
        return Math.abs(a.r - b.r) < 0.02 && Math.abs(a.g - b.g) < 0.02 && Math.abs(a.b - b.b) < 0.02
            && Math.abs(a.a - b.a) < 0.02
    }

    Component {
        id: sheetComponent
        Rectangle {
            width: 640
            height: 860
            color: Theme.background
            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 24
                spacing: 16
                GlassCard {
                    objectName: "glass"
                    Layout.fillWidth: true
                    Text { objectName: "glassContent"; text: "Glass card"; color: Theme.foreground; font: Theme.headline() }
                }
                SolidCard {
                    Layout.fillWidth: true
                    Text { text: "Solid card"; color: Theme.foreground; font: Theme.headline() }
                }
                GradientCard {
                    Layout.fillWidth: true
                    gradient: Theme.stepGradient(1)
                    Text { text: "Gradient card"; color: Theme.foreground; font: Theme.headline() }
                }
                PrimaryButtonStyle { objectName: "primary"; Layout.fillWidth: true; text: "Sign in with Google"; iconName: "globe" }
                SecondaryButtonStyle { objectName: "secondary"; Layout.fillWidth: true; text: "Check for Updates"; iconName: "arrow.clockwise" }
                DestructiveButtonStyle { objectName: "destructive"; Layout.fillWidth: true; text: "Sign Out"; iconName: "rectangle.portrait.and.arrow.right" }
                PrimaryButtonStyle { Layout.fillWidth: true; text: "Installing..."; busy: true }
                RowLayout {
                    spacing: 20
                    PixelPickaxe { size: 56 }
                    PixelPickaxeView { size: 48 }
                    PixelPickaxeAnimated { }
                    Repeater {
                        model: Theme.chapterGems
                        PixelGemView { required property color modelData; color: modelData; size: 20 }
                    }
                }
                SectionLabel { text: "SECTION LABEL" }
                SectionCaption { text: "TIMELINE · lower case stays" }
                Row {
                    spacing: 10
                    Repeater {
                        model: ["globe", "key.fill", "trash.fill", "person.circle", "waveform.badge.magnifyingglass",
                                "arrow.triangle.2.circlepath", "diamond.fill", "play.fill", "checkmark.circle.fill",
                                "exclamationmark.triangle.fill", "puzzlepiece.extension.fill"]
                        Icon { required property string modelData; name: modelData; size: 22; color: Theme.accent }
                    }
                }
                Item { Layout.fillHeight: true }
            }
        }
    }

    function test_sheet() {
        const sheet = show(sheetComponent)
        verify(sheet)
        save(sheet, "widgets.png")
    }

    function test_cardDefaults() {
        const sheet = show(sheetComponent)
        const card = findChild(sheet, "glass")
        const content = findChild(sheet, "glassContent")
        compare(card.padding, 24)
        compare(card.cornerRadius, 18)
        const p = content.mapToItem(card, 0, 0)
        compare(p.x, 24)
        compare(p.y, 24)
        compare(card.background.shadowOpacity, 0.2)
        compare(card.background.shadowOffset, 6)
    }

    // The blur is loaded only where shader effects draw; made directly, it follows its shadow.
    Component {
        id: shadowComponent
        Item {
            width: 120
            height: 80
            Shadow { id: shadow; objectName: "shadow"; anchors.fill: parent; cornerRadius: 12; blur: 20; offsetX: 3; offsetY: 8; color: "red" }
            ShadowEffect { anchors.fill: parent; shadow: shadow }
        }
    }
    function test_shadowEffect() {
        const item = show(shadowComponent)
        const shadow = findChild(item, "shadow")
        const loader = findChild(shadow, "shadowEffect")
        const software = shadow.GraphicsInfo.api === GraphicsInfo.Software
        compare(loader.active, !software)
        compare(loader.item === null, software)
        const blur = findChild(item, "dropShadow")
        compare(blur.radius, 20)
        compare(blur.samples, 41)
        compare(blur.horizontalOffset, 3)
        compare(blur.verticalOffset, 8)
        compare(blur.color, Qt.color("red"))
        shadow.blur = 40
        compare(blur.samples, 64)
    }

    // A shaped item casts its own tinted, blurred silhouette in place of the rounded rectangle.
    Component {
        id: shapedShadowComponent
        Item {
            width: 120
            height: 80
            Shadow { objectName: "shadow"; anchors.fill: parent; source: gem; blur: 10; offsetY: 4 }
            Rectangle { id: gem; anchors.fill: parent; radius: 40; color: "green" }
        }
    }
    function test_shapedShadow() {
        const item = show(shapedShadowComponent)
        const shadow = findChild(item, "shadow")
        if (shadow.GraphicsInfo.api === GraphicsInfo.Software) {
            compare(findChild(item, "shapeShadow"), null)
            return
        }
        tryVerify(() => findChild(item, "dropShadow") !== null)
        verify(!findChild(item, "dropShadow").visible)
        const blur = findChild(item, "shapeShadow")
        verify(blur, "the silhouette's blur")
        compare(blur.radius, 10)
        compare(blur.y, 4)
        compare(blur.width, 120)
    }

    // The effect itself makes the silhouette's blur for a shaped item.
    Component {
        id: shapedShadowEffectComponent
        Item {
            width: 120
            height: 80
            Rectangle { id: gem; anchors.fill: parent; radius: 40; color: "green" }
            Shadow { id: shaped; anchors.fill: parent; blur: 10; offsetY: 4; source: gem }
            ShadowEffect { objectName: "effect"; anchors.fill: parent; shadow: shaped }
        }
    }
    function test_shapedShadowEffect() {
        const item = show(shapedShadowEffectComponent)
        const effect = findChild(item, "effect")
        const blur = findChild(effect, "shapeShadow")
        verify(blur !== null, "the silhouette's blur is made")
        compare(blur.radius, 10)
        compare(blur.y, 4)
        verify(!findChild(effect, "dropShadow").visible)
    }

    // Built away from any window (as a stack builds its pages) the renderer is not known yet:
    // nothing is loaded until the shadow is placed.
    function test_shadowEffectWaitsForItsWindow() {
        const item = createTemporaryObject(shadowComponent, null)
        const shadow = findChild(item, "shadow")
        const loader = findChild(shadow, "shadowEffect")
        compare(shadow.GraphicsInfo.api, GraphicsInfo.Unknown)
        verify(!loader.active)
        compare(loader.item, null)
        item.parent = testCase
        const software = shadow.GraphicsInfo.api === GraphicsInfo.Software
        tryCompare(loader, "active", !software)
    }

    // The fourteen cells of the header pickaxe and nothing beyond the upper-left nine by nine.
    Component { id: pickaxe24; Rectangle { width: 24; height: 24; color: "black"; PixelPickaxe { size: 24 } } }
    function test_pixelPickaxeCells() {
        const item = show(pickaxe24)
        waitForRendering(item)
        const image = grabImage(item)
        const accent = Theme.accent
        const glow = Qt.tint("black", Theme.opacity(Theme.torchGlow, 0.6))
        const handle = Qt.rgba(0.55, 0.41, 0.08, 1)
        const expected = {
            "0,0": accent, "1,0": accent, "2,0": accent, "0,1": accent, "1,1": accent,
            "1,2": glow, "2,2": glow, "3,3": glow,
            "4,4": handle, "5,5": handle, "6,6": handle, "7,7": handle, "8,7": handle, "7,8": handle
        }
        let filled = 0
        for (let row = 0; row < 12; ++row) {
            for (let column = 0; column < 12; ++column) {
                const want = expected[column + "," + row]
                const got = cellColour(image, column, row, 2)
                if (want === undefined) {
                    verify(sameColour(got, Qt.rgba(0, 0, 0, 1)), "cell " + column + "," + row + " is empty")
                } else {
                    verify(sameColour(got, want), "cell " + column + "," + row + " is " + got + ", not " + want)
                    ++filled
                }
            }
        }
        compare(filled, 14)
    }

    // At 56 points a cell is 4⅔ points: neighbouring cells still meet with no seam, wherever the
    // glyph lies and whatever the screen's pixel ratio (run with QT_SCALE_FACTOR=1.25 for one that
    // is not whole). Cells of a colour run on in that colour, with neither a gap of background nor
    // a brighter line where two see-through cells overlap.
    Component {
        id: pickaxe56
        Rectangle {
            property real offset: 0
            // Room for the glyph in device pixels too (some grabs crop to the item's size in them).
            width: 100
            height: 100
            color: "black"
            PixelPickaxe { objectName: "glyph"; size: 56; x: parent.offset; y: parent.offset }
        }
    }
    function test_pixelPickaxeWithoutSeams_data() {
        return [{ tag: "whole", offset: 4 }, { tag: "fractional", offset: 3.4 }, { tag: "half", offset: 2.5 }]
    }
    function test_pixelPickaxeWithoutSeams(data) {
        const item = show(pickaxe56, { offset: data.offset })
        waitForRendering(item)
        const image = grabImage(item)
        const glyph = findChild(item, "glyph")
        const colourAt = {}
        for (const c of glyph.cells)
            colourAt[c[0] + "," + c[1]] = c[2]
        // The picture is in device pixels; seams are looked for there.
        const ratio = glyph.pixelRatio
        const centre = i => (data.offset + (i + 0.5) * 56 / 12) * ratio
        const between = (x, y, colour, where) => {
            const got = image.pixel(x, y)
            verify(!sameColour(got, Qt.rgba(0, 0, 0, 1)), "gap at " + where)
            if (colour !== undefined)
                verify(sameColour(got, Qt.tint("black", colour)), "line of " + got + " at " + where)
        }
        let pairs = 0
        for (const c of glyph.cells) {
            const [column, row, colour] = c
            const right = colourAt[(column + 1) + "," + row]
            if (right !== undefined) {
                ++pairs
                const same = Qt.colorEqual(right, colour) ? colour : undefined
                const y = Math.floor(centre(row))
                for (let x = Math.ceil(centre(column)); x <= Math.floor(centre(column + 1)); ++x)
                    between(x, y, same, "x " + x + " in row " + row)
            }
            const below = colourAt[column + "," + (row + 1)]
            if (below !== undefined) {
                ++pairs
                const same = Qt.colorEqual(below, colour) ? colour : undefined
                const x = Math.floor(centre(column))
                for (let y = Math.ceil(centre(row)); y <= Math.floor(centre(row + 1)); ++y)
                    between(x, y, same, "y " + y + " in column " + column)
            }
        }
        verify(pairs >= 8, pairs + " neighbouring pairs")
    }

    // The mining pages' pickaxe: head top right, handle down to the left.
    Component { id: pickaxeView24; Rectangle { width: 24; height: 24; color: "black"; PixelPickaxeView { size: 24 } } }
    function test_pixelPickaxeViewCells() {
        const item = show(pickaxeView24)
        waitForRendering(item)
        const image = grabImage(item)
        // Cell (7, 1) covers x 14–16, y 2–4; cell (2, 8) covers x 4–6, y 16–18.
        verify(sameColour(image.pixel(14, 2), Theme.accent))
        verify(sameColour(image.pixel(15, 3), Theme.accent))
        verify(sameColour(image.pixel(13, 3), Qt.rgba(0, 0, 0, 1)))
        verify(sameColour(image.pixel(4, 16), Qt.rgba(0.55, 0.41, 0.08, 1)))
        verify(sameColour(image.pixel(5, 17), Qt.rgba(0.55, 0.41, 0.08, 1)))
        verify(sameColour(image.pixel(5, 18), Qt.rgba(0, 0, 0, 1)))
        let filled = 0
        for (let row = 0; row < 12; ++row)
            for (let column = 0; column < 12; ++column)
                if (!sameColour(cellColour(image, column, row, 2), Qt.rgba(0, 0, 0, 1)))
                    ++filled
        compare(filled, 12)
    }

    Component { id: gemComponent; PixelGemView { color: Theme.gemRuby; size: 20 } }
    function test_gemGeometry() {
        const gem = show(gemComponent)
        compare(gem.width, 20)
        compare(gem.height, 20)
        const face = findChild(gem, "gemFace")
        compare(face.width, 14)
        compare(face.radius, 3)
        compare(face.rotation, 45)
        compare(face.gradient.endRadius, 10)
        gem.size = 0
        verify(!gem.visible)
        compare(gem.implicitWidth, 0)
    }

    // The gem's halo is blurred only where shader effects draw; the software renderer gets a sharp
    // disc and never the effect (run under QT_QUICK_BACKEND=software as well).
    Component {
        id: gemOnBlack
        Rectangle { width: 40; height: 40; color: "black"; PixelGemView { objectName: "gem"; anchors.centerIn: parent; color: Theme.gemRuby; size: 20 } }
    }
    function test_gemGlow() {
        const item = show(gemOnBlack)
        const gem = findChild(item, "gem")
        const glow = findChild(gem, "gemGlow")
        const loader = findChild(glow, "haloEffect")
        const sharp = findChild(glow, "sharpHalo")
        const software = gem.GraphicsInfo.api === GraphicsInfo.Software
        compare(glow.width, 32)
        compare(loader.active, !software)
        compare(loader.item === null, software)
        compare(sharp.visible, software)
        if (software) {
            compare(findChild(item, "haloBlur"), null)
            // Halfway out along the diagonal: past the diamond's side, inside the halo.
            waitForRendering(item)
            const image = grabImage(item)
            verify(sameColour(image.pixel(20 + 7, 20 + 7), Qt.tint("black", Theme.opacity(Theme.gemRuby, 0.2))),
                   "halo drawn sharp: " + image.pixel(27, 27))
        } else {
            tryVerify(() => findChild(item, "haloBlur") !== null)
            compare(findChild(item, "haloBlur").radius, 8)
        }
    }

    Component { id: swingComponent; PixelPickaxeAnimated { } }
    function test_swing() {
        const swing = show(swingComponent)
        compare(swing.width, 32)
        compare(swing.transformOrigin, Item.BottomRight)
        tryVerify(function() { return swing.rotation < -5 }, 2000)
        verify(swing.rotation >= -20)
    }

    // Hover and press change the look as each style says.
    function test_buttonStates() {
        const sheet = show(sheetComponent)
        waitForRendering(sheet)
        const primary = findChild(sheet, "primary")
        const destructive = findChild(sheet, "destructive")
        const secondary = findChild(sheet, "secondary")
        compare(primary.fillColor, Theme.accent)
        compare(destructive.textColor, Theme.error)
        compare(destructive.fillColor, Qt.rgba(0, 0, 0, 0))
        compare(secondary.fillColor, Theme.surface)
        compare(primary.topPadding, 14)
        compare(primary.font.pixelSize, 15)
        compare(primary.font.weight, Font.DemiBold)
        compare(secondary.font.weight, Font.Medium)

        mouseMove(destructive, destructive.width / 2, destructive.height / 2)
        tryCompare(destructive, "isHovered", true)
        compare(destructive.textColor, Qt.color("white"))
        compare(destructive.fillColor, Theme.error)
        compare(destructive.outlineColor.a, 0)

        mouseMove(primary, primary.width / 2, primary.height / 2)
        tryCompare(primary, "isHovered", true)
        compare(primary.fillColor, Theme.accentHover)
        mousePress(primary, primary.width / 2, primary.height / 2)
        compare(primary.pressed, true)
        tryVerify(function() { return Math.abs(primary.scale - 0.98) < 0.002 }, 2000)
        mouseRelease(primary, primary.width / 2, primary.height / 2)
        tryVerify(function() { return Math.abs(primary.scale - 1.0) < 0.002 }, 2000)
    }

    Component { id: themedButtonComponent; PrimaryButtonStyle { text: "Go"; width: 200 } }
    Component { id: pressAreaComponent; PressArea { width: 80; height: 30 } }
    Component { id: sidebarItemComponent; SidebarItem { label: "Updates"; iconName: "arrow.clockwise" } }

    // Each kind of button takes one press from Space, Return or Enter while it has the focus.
    function test_keysPressButtons_data() {
        const rows = []
        for (const kind of [["themed", themedButtonComponent], ["press area", pressAreaComponent],
                            ["sidebar", sidebarItemComponent]]) {
            for (const key of [["Space", Qt.Key_Space], ["Return", Qt.Key_Return], ["Enter", Qt.Key_Enter]])
                rows.push({ tag: kind[0] + " " + key[0], component: kind[1], key: key[1] })
        }
        return rows
    }
    function test_keysPressButtons(data) {
        const button = createTemporaryObject(data.component, testCase)
        verify(button)
        let presses = 0
        button.clicked.connect(() => ++presses)
        button.forceActiveFocus(Qt.TabFocusReason)
        verify(button.activeFocus)
        keyClick(data.key)
        compare(presses, 1)
    }
}
