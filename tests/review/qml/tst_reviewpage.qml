import QtQuick
import QtTest
import OreloManager
import OreloReviewTest
import OreloTest
import "../../support/qml/Gestures.js" as Gestures
import "../../support/qml/Keyboard.js" as Keyboard
import "../../support/qml/PlainTextCheck.js" as PlainTextCheck
import "../../support/qml/MadeComponents.js" as MadeComponents

// The review page with a scripted player: cards, preview, captions, removal, reordering, the
// review log, the transcript search and the map; then the page inside the wizard.
Item {
    id: testRoot
    width: 900
    height: 860

    // The window's own background, which the wizard draws behind its pages.
    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Component {
        id: playerComponent
        ScriptedAudioPlayer {}
    }
    Component {
        id: pageComponent
        ReviewPage {
            width: parent.width
            height: parent.height
        }
    }
    Component {
        id: wizardComponent
        MineView {
            width: parent.width
            height: parent.height
        }
    }

    TestCase {
        id: testCase
        name: "ReviewPage"
        when: windowShown

        property var player
        property var page

        function init() {
            MadeComponents.failWhereUnmade(testCase)
            ReviewFixture.removeFile(ReviewFixture.logPath)
            ReviewFixture.writeLayout()
            ReviewFixture.writeWordTimings()
            player = createTemporaryObject(playerComponent, testRoot)
            page = createTemporaryObject(pageComponent, testRoot, {
                segments: ReviewFixture.story(), mediaPaths: ReviewFixture.mediaPaths(),
                mineFolder: ReviewFixture.mineFolder(), fullTranscript: ReviewFixture.transcript(), player: player
            })
            waitForRendering(page)
        }

        function find(name, within) {
            const item = findChild(within || page, name)
            verify(item, name)
            return item
        }
        function card(i) { return find("segmentCard" + i) }
        function shot(name, item) {
            if (Screenshots.folder === "")
                return
            Gestures.waitUntilStill(testCase, item || page)
            grabImage(item || page).save(Screenshots.folder + "/review_" + name + ".png")
        }
        // Every card where the list lays it out, just below the one above it.
        function cardsAtRest() {
            const list = find("segmentList")
            for (let k = 0; k + 1 < order().length; ++k) {
                const above = find("cardSlot" + k)
                const below = find("cardSlot" + (k + 1))
                if (!above || !below || Math.abs(below.y - (above.y + above.height + list.spacing)) > 0.5)
                    return false
            }
            return true
        }
        // The last step of a slide lays the cards where they rest a moment before it counts as over.
        function slideOver() {
            return cardsAtRest() && !page.cardsSliding
        }
        function order() {
            return page.review.segments.values().map(s => s.index)
        }
        function tapCard(i) { Gestures.click(testCase, card(i), card(i).width / 2, 12) }
        // Opens a card and waits until it has fully opened, its buttons laid out where a click finds them.
        function openCard(i) {
            Gestures.clickUntil(testCase, card(i), () => find("expandedPart", card(i)).visible,
                                "card " + i + " opens", card(i).width / 2, 12)
            tryVerify(() => card(i).openAmount === 1, 5000, "card " + i + " opens fully")
            tryVerify(() => find("previewButton", card(i)).width > 0, 5000, "card " + i + " lays out its buttons")
        }
        // Clicks a control once it stands still: cards fold over 0.2 s.
        function press(name, within) {
            Gestures.click(testCase, find(name, within))
        }

        function test_header_and_list() {
            compare(find("headerFigures").text, "4 gems  0:40")
            compare(find("numberBadge", card(2)).text, "3")
            // C lies 30 s into rec.wav, which follows the camera's 100 s on the run's layout.
            compare(find("timeRange", card(2)).text, "0:30 \u2192 0:40")
            compare(find("durationLabel", card(2)).text, "10s")
            // The translation is the main text when there is one; B has no chapter row.
            compare(find("mainText", card(2)).text, "Charlie translated by the river")
            compare(find("mainText", card(0)).text, "Alpha words spoken at the start")
            verify(!find("chapterRow", card(1)).visible)
            compare(find("chapterName", card(3)).text, "Intro")
            // Intro takes the first gem, Body the second, B the muted colour.
            compare(card(0).chapterColor, Theme.gemEmerald)
            compare(card(2).chapterColor, Theme.gemSapphire)
            compare(card(1).chapterColor, Theme.textMuted)
            verify(find("echoTab").visible)
            shot("list")
        }

        function test_expand_and_collapse() {
            verify(!find("expandedPart", card(0)).visible)
            tapCard(0)
            tryVerify(() => find("expandedPart", card(0)).visible)
            compare(find("transcriptLine", card(2)).visible, false)
            tapCard(2)
            tryVerify(() => find("expandedPart", card(2)).visible)
            // Cards open and close over 0.2 s: the first one folds away while the other unfolds.
            tryVerify(() => !find("expandedPart", card(0)).visible, 5000, "card 0 closes")
            tryVerify(() => card(2).openAmount === 1, 5000, "card 2 opens fully")
            const part = find("expandedPart", card(2))
            // The layout follows on the next frame.
            tryVerify(() => part.mapToItem(card(2), 0, part.height).y <= card(2).height, 5000,
                      "the open card holds its expanded part")
            compare(find("transcriptLine", card(2)).text, "Charlie words said by the river")
            tapCard(2)
            tryVerify(() => !find("expandedPart", card(2)).visible, 5000, "card 2 closes")
        }

        function test_preview_plays_from_the_recorded_layout() {
            openCard(2)
            // C starts at 130 s on the axis: 30 s into the recorder file, which the extraction put second.
            press("previewButton", card(2))
            compare(player.openedPath, "/media/rec.wav")
            compare(player.seekedTo, 30)
            verify(player.playing)
            compare(page.review.playingSegment, 12)
            compare(find("previewText", card(2)).text, "Stop")
            verify(find("playingIndicator", card(2)).visible)
            // A second press stops it.
            press("previewButton", card(2))
            verify(!player.playing)
            compare(page.review.playingSegment, undefined)
            compare(find("previewText", card(2)).text, "Preview")

            // Another card's preview replaces the first.
            openCard(0)
            press("previewButton", card(0))
            compare(player.openedPath, "/media/cam.mov")
            compare(player.seekedTo, 0)
            page.review.togglePlay(13)
            compare(page.review.playingSegment, 13)
            compare(player.seekedTo, 50)
            page.review.stopPlayback()
        }

        // A preview that cannot play says why on the page, and the card stays at "Preview".
        function test_a_preview_that_cannot_play_says_why() {
            player.failingPaths = ["/media/rec.wav"]
            player.failureText = "No sound output: none here"
            openCard(2)
            const problem = find("previewProblem")
            verify(!problem.visible)
            press("previewButton", card(2))
            tryCompare(problem, "visible", true)
            compare(problem.text, "No sound output: none here")
            compare(find("previewText", card(2)).text, "Preview")
            compare(page.review.playingSegment, undefined)
            player.failingPaths = []
            press("previewButton", card(2))
            verify(player.playing)
            verify(!problem.visible)
            page.review.stopPlayback()
        }

        function test_captions_follow_the_clock() {
            openCard(0)
            press("previewButton", card(0))
            const captions = find("liveCaptions", card(0))
            tryVerify(() => captions.visible)
            // Before the first word (0.5 s): the first seven words, none lit.
            compare(captions.window.activePosition, -1)
            compare(find("captionWord0", captions).text, "w0")
            player.advance(5.6)
            tryCompare(page.review, "currentPlaybackTime", 5.6, 2000)
            // w5 is spoken: w2…w8 show, the active word fourth, bold in the accent colour.
            compare(find("captionWord0", captions).text, "w2")
            const active = find("captionWord3", captions)
            compare(active.text, "w5")
            verify(active.font.bold)
            compare(active.color, Theme.accent)
            shot("expanded_captions")
            player.advance(5)
            tryCompare(page.review, "currentPlaybackTime", 10.6, 2000)
            compare(find("captionWord0", captions).text, "w5")
            compare(find("captionWord5", captions).text, "w10")
            verify(find("captionWord5", captions).font.bold)
            const bar = find("captionProgress", captions)
            tryVerify(() => Math.abs(find("captionProgressFill", captions).width - bar.width * 10.6 / 12.3) < 0.5)
            // A card without word timings of its own shows none while it plays (the file's words
            // of its index were another story's).
            openCard(1)
            press("previewButton", card(1))
            verify(!find("liveCaptions", card(1)).visible)
            page.review.stopPlayback()
        }

        function test_removing_the_playing_card_stops_playback() {
            openCard(2)
            press("previewButton", card(2))
            verify(player.playing)
            press("removeButton", card(2))
            tryCompare(player, "playing", false)
            compare(page.review.playingSegment, undefined)
            compare(order(), [10, 11, 13])
            compare(find("headerFigures").text, "3 gems  0:30")
            // The numbers run 1, 2, 3 again; D is third now, once the cards have taken their places.
            tryVerify(() => find("mainText", card(2)).text === "Delta words spoken at the close", 5000,
                      "D takes the third place")
            compare(find("numberBadge", card(2)).text, "3")
            compare(page.review.reviewActionCount, 1)

            // Removing another card while one plays leaves playback running.
            openCard(0)
            press("previewButton", card(0))
            openCard(1)
            press("removeButton", card(1))
            tryVerify(() => order().length === 2, 5000, "the card is removed")
            verify(player.playing)
            compare(page.review.playingSegment, 10)

            page.destroy()
            tryVerify(() => ReviewFixture.exists(ReviewFixture.logPath))
            const log = JSON.parse(ReviewFixture.readText(ReviewFixture.logPath))
            compare(log.length, 2)
            compare(log[0].action, "delete")
            compare(log[0].detail, "index 2, 130.0-140.0s")
            compare(log[0].segmentId, 12)
            compare(log[0].segmentLabel, "Body")
            compare(log[1].segmentLabel, undefined) // B has no chapter: no key
            verify(!player.playing)
        }

        // A story the loudness check left without a moment says so, in the list and on the
        // map; a story emptied by hand says that instead.
        // "Send to Resolve" on an empty story stays on the page: off, with the reason beside it.
        function checkNothingToSend(within) {
            const send = find("sendToResolveButton", within)
            verify(!send.enabled)
            verify(find("sendProblem", within).visible)
            sendSpy.clear()
            sendSpy.target = within || page
            Gestures.click(testCase, send)
            compare(sendSpy.count, 0)
            const skip = find("skipToExportButton", within)
            verify(!skip.enabled)
            skipSpy.clear()
            skipSpy.target = within || page
            Gestures.click(testCase, skip)
            compare(skipSpy.count, 0)
        }
        SignalSpy {
            id: sendSpy
            signalName: "sendToResolve"
        }
        SignalSpy {
            id: skipSpy
            signalName: "skipToExport"
        }

        function test_an_empty_story_says_why() {
            verify(!find("emptyStory").visible)
            verify(find("sendToResolveButton").enabled)
            verify(!find("sendProblem").visible)
            for (let i = 3; i >= 0; --i) {
                openCard(i)
                press("removeButton", card(i))
                tryVerify(() => order().length === i, 5000, "card " + i + " is removed")
            }
            verify(find("emptyStory").visible)
            verify(find("emptyStoryText").text.startsWith("Every moment has been removed"), find("emptyStoryText").text)
            checkNothingToSend()
            page.destroy()
            tryVerify(() => ReviewFixture.exists(ReviewFixture.logPath), 5000, "the removals are logged")

            const empty = createTemporaryObject(pageComponent, testRoot, {
                segments: [], mediaPaths: ReviewFixture.mediaPaths(), fullTranscript: ReviewFixture.transcript(), player: player
            })
            waitForRendering(empty)
            verify(find("emptyStory", empty).visible)
            verify(find("emptyStoryText", empty).text.indexOf("loudness check") >= 0, find("emptyStoryText", empty).text)
            shot("empty_story", empty)
            checkNothingToSend(empty)
            Gestures.click(testCase, find("mapModeButton", empty))
            verify(find("emptyStory", empty).visible)
            Gestures.click(testCase, find("echoTab", empty))
            verify(!find("emptyStory", empty).visible)
            // The transcript covers the empty list's words; the line under the button stays.
            checkNothingToSend(empty)
        }

        function dragCard(from, to) {
            const source = card(from)
            const target = card(to)
            const end = target.mapToItem(source, target.width / 2, target.height / 2)
            const dragged = order()[from]
            mousePress(source, 60, 20)
            mouseMove(source, 60, 32)
            mouseMove(source, 60, 44)
            mouseMove(source, end.x, end.y)
            // Entering a card moves the dragged segment to its place.
            tryVerify(() => order()[to] === dragged, 5000, "the dragged card takes its new place")
            mouseRelease(source, end.x, end.y)
            tryCompare(page.review, "draggingSegment", undefined)
            // The cards slide into their new places.
            for (let i = 0; i < 4; ++i)
                Gestures.waitUntilStill(testCase, card(i))
        }

        function test_drag_a_over_c() {
            dragCard(0, 2)
            tryCompare(page.review, "draggingSegment", undefined)
            compare(order(), [11, 12, 10, 13])
            compare(page.review.reviewActionCount, 1)
            compare(find("numberBadge", card(2)).text, "3")
            compare(find("mainText", card(2)).text, "Alpha words spoken at the start")
            // A reorder leaves the figures as they were.
            compare(find("headerFigures").text, "4 gems  0:40")
            page.destroy()
            tryVerify(() => ReviewFixture.exists(ReviewFixture.logPath))
            const log = JSON.parse(ReviewFixture.readText(ReviewFixture.logPath))
            compare(log.length, 1)
            compare(log[0].action, "reorder")
            compare(log[0].detail, "moved from 0 to 2")
            compare(log[0].segmentId, 10)
            compare(log[0].segmentLabel, "Intro")
        }

        function test_a_page_without_changes_writes_no_log() {
            page.destroy()
            tryVerify(() => !page, 5000, "the page is gone")
            verify(!ReviewFixture.exists(ReviewFixture.logPath))
        }

        function test_transcript_search() {
            press("echoTab")
            const view = find("transcriptView")
            tryVerify(() => view.visible)
            tryVerify(() => !find("viewModeGroup").visible)
            verify(!find("matchCount").visible)
            // Every line shows at once, before any search.
            compare(find("transcriptLines").count, 4)
            const field = find("transcriptSearchField")
            field.forceActiveFocus()
            keyClick(Qt.Key_T)
            keyClick(Qt.Key_H)
            keyClick(Qt.Key_E)
            compare(page.transcriptSearch, "the")
            compare(find("matchCount").text, "3 matches")
            const lines = find("transcriptLines")
            compare(lines.count, 3)
            // The dotted capital before the matches keeps the bold runs on "the".
            const last = find("transcriptText", find("transcriptRow2"))
            verify(last.text.indexOf(">the</font></b>") > 0, last.text)
            verify(last.text.indexOf("> o</font><b><font") > 0, last.text) // " o" + "the" + "r boats"
            shot("transcript_search")

            // Markup in a line is shown as its characters.
            page.transcriptSearch = "nobody"
            compare(find("matchCount").text, "1 match")
            // The list drops the other rows in place and lays out its rows at its next polish.
            tryCompare(find("transcriptLines"), "count", 1)
            tryVerify(() => findChild(page, "transcriptRow0") !== null)
            const row = find("transcriptText", find("transcriptRow0"))
            verify(row.text.indexOf("&lt;b&gt;") >= 0, row.text)
            verify(row.text.indexOf("<b>Nobody</b>") < 0)

            // A line's time plays that passage.
            mouseClick(find("transcriptTime", find("transcriptRow0")))
            compare(player.openedPath, "/media/cam.mov")
            compare(player.seekedTo, 45)
            compare(page.review.playingSegment, undefined)

            press("clearSearchButton")
            compare(page.transcriptSearch, "")
            verify(!find("matchCount").visible)
            compare(find("transcriptLines").count, 4)

            // Back on "Gems" the list shows again; the search stays with the page.
            page.transcriptSearch = "boats"
            press("gemsTab")
            tryVerify(() => find("segmentList").visible)
            compare(page.transcriptSearch, "boats")
        }

        // A highlighted line keeps its runs of blanks and its line breaks.
        function test_search_keeps_blanks_and_line_breaks() {
            const line = "  two   words\nnext line"
            const make = (format, text) => createTemporaryQmlObject(
                "import QtQuick; Text { font.pixelSize: 13; textFormat: " + format + " }", testRoot, "line")
            const plain = make("Text.PlainText")
            plain.text = line
            const styled = make("Text.StyledText")
            styled.text = ReviewText.highlightedText(line, "line", "white", "red")
            compare(plain.lineCount, 2)
            compare(styled.lineCount, 2)
            // Only the bold match may set the widths apart.
            fuzzyCompare(styled.implicitWidth, plain.implicitWidth, 4)
            const folded = make("Text.PlainText")
            folded.text = "two words\nnext line"
            verify(styled.implicitWidth > folded.implicitWidth + 8, styled.implicitWidth + " vs " + folded.implicitWidth)
        }

        function test_map() {
            press("mapModeButton")
            tryVerify(() => page.mapView !== null)
            const map = page.mapView
            waitForRendering(map)
            // Intro (A, D), Uncategorized (B), Body (C).
            compare(map.groups.map(g => g.name), ["Intro", "Uncategorized", "Body"])
            compare(map.groups[0].members, [0, 3])
            // Only the segment without a chapter is grey.
            verify(Qt.colorEqual(find("cluster1", map).tint, Theme.textMuted))
            verify(!Qt.colorEqual(find("cluster0", map).tint, Theme.textMuted))
            const intro = find("cluster0", map)
            compare(intro.width, 300)
            compare(intro.height, 180)
            // Cards sit within 8 pt of their slots; the first Intro card left of and above the centre.
            const a = map.map.positionOf(10)
            verify(Math.abs(a.x - (map.width / 3 - 100)) <= 8 && Math.abs(a.y - 90) <= 8)
            compare(find("mapNumberBadge", find("mapCard3", map)).text, "4")
            compare(find("mapDuration", find("mapCard2", map)).text, "10s")
            compare(find("mapMainText", find("mapCard2", map)).text, "Charlie translated by the river")
            shot("map")

            // The pointer over a card lifts it: its shadow eases to the deeper one.
            const cardD = find("mapCard3", map)
            const lift = find("mapCardShadow", cardD)
            compare(lift.blur, 6)
            mouseMove(cardD, cardD.width / 2, cardD.height / 2)
            tryCompare(cardD, "isHovered", true)
            tryCompare(lift, "blur", 12)
            compare(lift.offsetY, 6)
            verify(Qt.colorEqual(lift.color, Qt.rgba(0, 0, 0, 0.2)))
            shot("map_hovered")

            // Dragging a card puts its centre under the pointer.
            // The card is grabbed 50 pt right of its centre (window points fixed before it moves).
            const cardB = find("mapCard1", map)
            const grab = cardB.mapToItem(testRoot, cardB.width / 2 + 50, cardB.height / 2)
            mousePress(testRoot, grab.x, grab.y)
            mouseMove(testRoot, grab.x + 20, grab.y + 10)
            mouseMove(testRoot, grab.x + 40, grab.y + 20)
            mouseRelease(testRoot, grab.x + 40, grab.y + 20)
            const pointer = map.mapFromItem(testRoot, grab.x + 40, grab.y + 20)
            const after = map.map.positionOf(11)
            verify(Math.abs(after.x - pointer.x) < 1 && Math.abs(after.y - pointer.y) < 1,
                   JSON.stringify([pointer, after]))

            // Play from the map, and removal through the page.
            map.play(12)
            compare(page.review.playingSegment, 12)
            tryCompare(find("mapCard2", map), "isPlaying", true)
            map.remove(2)
            compare(page.review.playingSegment, undefined)
            compare(order(), [10, 11, 13])
            compare(map.groups.map(g => g.name), ["Intro", "Uncategorized"])

            // Leaving the map drops its state; the list comes back.
            press("listModeButton")
            tryVerify(() => page.mapView === null)
            verify(find("segmentList").visible)
        }

        // A chapter that is named "Uncategorized" keeps its own colour.
        function test_chapter_named_uncategorized_has_its_colour() {
            page = createTemporaryObject(pageComponent, testRoot, {
                segments: ReviewFixture.hostileStory(["Uncategorized", "Body"]), mediaPaths: ReviewFixture.mediaPaths(),
                fullTranscript: ReviewFixture.transcript(), player: player
            })
            waitForRendering(page)
            press("mapModeButton")
            tryVerify(() => page.mapView !== null)
            const map = page.mapView
            compare(map.groups.map(g => g.name), ["Uncategorized", "Body"])
            const gem = page.review.chapterGem("Uncategorized")
            verify(gem >= 0)
            verify(Qt.colorEqual(find("cluster0", map).tint, Theme.chapterGems[gem]))
            verify(!Qt.colorEqual(find("cluster0", map).tint, Theme.textMuted))
        }

        // Transcripts, translations and chapter names are shown as written on the cards, the
        // opened card, the map and the transcript.
        function test_outside_text_is_plain() {
            const names = PlainTextCheck.hostileNames
            page.destroy()
            page = createTemporaryObject(pageComponent, testRoot, {
                segments: ReviewFixture.hostileStory(names), mediaPaths: ReviewFixture.mediaPaths(),
                fullTranscript: ReviewFixture.hostileTranscript(names), player: player
            })
            waitForRendering(page)
            const plain = function(what, atLeast) {
                const seen = PlainTextCheck.check([page], names)
                compare(seen.faults, [], what)
                verify(seen.shown >= atLeast, what + ": " + seen.shown + " texts")
            }
            plain("cards", 6)
            openCard(0)
            plain("opened card", 7)
            shot("hostile_cards")
            press("mapModeButton")
            tryVerify(() => page.mapView !== null)
            waitForRendering(page.mapView)
            plain("map", 6)
            press("listModeButton")
            tryVerify(() => page.mapView === null)
            press("echoTab")
            tryVerify(() => find("transcriptView").visible)
            tryCompare(find("transcriptLines"), "count", 3)
            waitForRendering(page)
            plain("transcript", 3)
            shot("hostile_transcript")
        }

        // A long story scrolled down and back: the cards scrolled out are handed to the cards
        // scrolled in, each showing its own segment, closed at once unless it is the open one.
        function test_long_story_keeps_its_cards_apart() {
            const story = []
            for (let i = 0; i < 80; ++i)
                story.push({ index: 100 + i, startTime: i * 10, endTime: i * 10 + 4, sourceClip: "rec.wav",
                             transcript: "Line " + i, translation: "", chapter: i % 3 ? "Body" : undefined })
            page = createTemporaryObject(pageComponent, testRoot, { segments: story, player: player })
            waitForRendering(page)
            openCard(1)
            const list = find("segmentList")
            const shown = () => {
                const cards = []
                for (let i = 0; i < story.length; ++i) {
                    const c = findChild(page, "segmentCard" + i)
                    if (c && c.visible && c.parent.visible)
                        cards.push(i)
                }
                return cards
            }
            const check = where => {
                const cards = shown()
                verify(cards.length > 2, where + ": cards shown")
                for (const i of cards) {
                    compare(find("numberBadge", card(i)).text, String(i + 1), where)
                    compare(find("mainText", card(i)).text, "Line " + i, where)
                    compare(find("chapterRow", card(i)).visible, i % 3 !== 0, where)
                    compare(card(i).openAmount, i === 1 ? 1 : 0, where + ": card " + i)
                }
            }
            for (const at of [40, 79, 0]) {
                list.positionViewAtIndex(at, ListView.Contain)
                tryVerify(() => shown().indexOf(at) >= 0, 5000, "card " + at + " shown")
                check("at " + at)
            }
        }

        // The page by keyboard alone: Tab visits the tabs, the view modes, every card and the
        // way on, each with its focus mark; Space or Enter opens a card and presses its buttons;
        // on the map the keyboard reaches a card's buttons, which show while they have the focus.
        function test_keyboard() {
            failOnWarning(/ReferenceError|TypeError/)
            page.forceActiveFocus()
            compare(Keyboard.tabWalk(testCase, page, 40),
                    ["gemsTab", "echoTab", "listModeButton", "mapModeButton", "segmentCard0", "segmentCard1",
                     "segmentCard2", "segmentCard3", "reanalyzeButton", "sendToResolveButton", "skipToExportButton"])

            Keyboard.tabTo(testCase, page, "segmentCard1")
            keyClick(Qt.Key_Space)
            compare(page.expandedSegment, 11)
            tryVerify(() => card(1).openAmount === 1, 5000, "card 1 opens")
            keyClick(Qt.Key_Tab)
            compare(Keyboard.nameOf(Keyboard.focusItem(page)), "previewButton")
            verify(Keyboard.focusItem(page).visualFocus)
            shot("keyboard_preview_focused")
            keyClick(Qt.Key_Return)
            verify(player.playing)
            compare(page.review.playingSegment, 11)
            keyClick(Qt.Key_Space)
            verify(!player.playing)
            keyClick(Qt.Key_Tab)
            compare(Keyboard.nameOf(Keyboard.focusItem(page)), "removeButton")
            keyClick(Qt.Key_Enter)
            compare(order(), [10, 12, 13])
            // Enter on a card closes it as well as it opens it (opening once the cards below have
            // closed the removed one's gap).
            Keyboard.tabTo(testCase, page, "segmentCard0", true)
            keyClick(Qt.Key_Enter)
            tryCompare(page, "expandedSegment", 10)
            keyClick(Qt.Key_Return)
            compare(page.expandedSegment, undefined)

            Keyboard.tabTo(testCase, page, "echoTab", true)
            keyClick(Qt.Key_Space)
            verify(page.showTranscript)
            Keyboard.tabTo(testCase, page, "gemsTab", true)
            keyClick(Qt.Key_Return)
            verify(!page.showTranscript)

            Keyboard.tabTo(testCase, page, "mapModeButton")
            keyClick(Qt.Key_Space)
            compare(page.viewMode, "map")
            tryVerify(() => page.mapView !== null && !find("segmentList").visible, 5000, "the map shows")
            // Cards of one chapter lie over each other: every button Tab reaches is seen, the card
            // it is on above its neighbours.
            Gestures.waitUntilStill(testCase, page.mapView)
            const mapStops = Keyboard.tabWalk(testCase, page, 40)
            compare(mapStops.filter(n => n === "mapPlayButton").length, 3)
            compare(mapStops.filter(n => n === "mapTrashButton").length, 3)
            Keyboard.tabTo(testCase, page, "mapModeButton")
            const play = Keyboard.tabTo(testCase, page, "mapPlayButton")
            const buttons = play.parent.parent
            compare(buttons.objectName, "mapButtonRow")
            tryCompare(buttons, "opacity", 1)
            verify(play.visualFocus)
            shot("keyboard_map_play_focused")
            keyClick(Qt.Key_Return)
            verify(player.playing)
            keyClick(Qt.Key_Return)
            verify(!player.playing)
            // A card removed from the keyboard hands the focus to the trash of the card in its place.
            Keyboard.tabTo(testCase, page, "mapTrashButton")
            keyClick(Qt.Key_Space)
            compare(order(), [12, 13])
            tryVerify(() => Keyboard.nameOf(Keyboard.focusItem(page)) === "mapTrashButton", 5000,
                      "the focus goes to the next card's trash")
            const nextButtons = Keyboard.focusItem(page).parent.parent
            compare(nextButtons.objectName, "mapButtonRow")
            verify(Keyboard.markShown(Keyboard.focusItem(page)))
            Keyboard.waitUntilSeen(testCase, Keyboard.focusItem(page), "the next card's trash")
            Keyboard.tabTo(testCase, page, "skipToExportButton")
            tryCompare(nextButtons, "opacity", 0)
            skipSpy.clear()
            skipSpy.target = page
            keyClick(Qt.Key_Space)
            compare(skipSpy.count, 1)
        }

        // Many moments of one chapter on a narrow map lie over each other: every button Tab
        // reaches is seen, the card it is on above its neighbours.
        function test_keyboard_on_a_crowded_map() {
            const story = []
            for (let i = 0; i < 6; ++i)
                story.push({ index: 200 + i, startTime: i * 10, endTime: i * 10 + 4, sourceClip: "rec.wav",
                             transcript: "Moment " + i, translation: "", chapter: "Body" })
            // The page of init() goes first: Tab would reach its controls under this one.
            page.destroy()
            tryVerify(() => !page, 5000, "the first page is gone")
            testRoot.width = 640
            page = createTemporaryObject(pageComponent, testRoot, { segments: story, player: player })
            waitForRendering(page)
            press("mapModeButton")
            tryVerify(() => page.mapView !== null && !find("segmentList").visible, 5000, "the map shows")
            Gestures.waitUntilStill(testCase, page.mapView)
            page.forceActiveFocus()
            Keyboard.tabTo(testCase, page, "mapModeButton")
            const stops = Keyboard.tabWalk(testCase, page, 40)
            testRoot.width = 900
            compare(stops.filter(n => n === "mapTrashButton").length, 6)
        }

        // Ctrl+Up and Ctrl+Down move the focused card, which keeps the focus; Remove pressed from
        // the keyboard hands the focus, with its ring, to the card that takes the removed one's
        // place, to the one before it at the end of the list, and to "Re-mine" once none is left.
        function test_keyboard_reorders_and_removes() {
            failOnWarning(/ReferenceError|TypeError/)
            const focused = () => Keyboard.focusItem(page)
            const seenOn = name => {
                tryVerify(() => focused() !== null && Keyboard.nameOf(focused()) === name, 5000,
                          "the focus on " + name + ", not " + (focused() ? Keyboard.nameOf(focused()) : "nothing"))
                verify(Keyboard.markShown(focused()), name + " shows its ring")
                Keyboard.waitUntilSeen(testCase, focused(), name)
            }
            page.forceActiveFocus()
            Keyboard.tabTo(testCase, page, "segmentCard1")
            keyClick(Qt.Key_Down, Qt.ControlModifier)
            compare(order(), [10, 12, 11, 13])
            seenOn("segmentCard2")
            keyClick(Qt.Key_Up, Qt.ControlModifier)
            keyClick(Qt.Key_Up, Qt.ControlModifier)
            compare(order(), [11, 10, 12, 13])
            seenOn("segmentCard0")
            // The first card stays first; arrows without Ctrl move nothing.
            keyClick(Qt.Key_Up, Qt.ControlModifier)
            keyClick(Qt.Key_Down)
            compare(order(), [11, 10, 12, 13])

            const removeAt = i => {
                tryVerify(cardsAtRest, 5000, "the cards at rest")
                Keyboard.tabTo(testCase, page, "segmentCard" + i)
                keyClick(Qt.Key_Space)
                tryVerify(() => card(i).openAmount === 1, 5000, "card " + i + " opens")
                Keyboard.tabTo(testCase, page, "removeButton")
                keyClick(Qt.Key_Space)
            }
            removeAt(1)
            compare(order(), [11, 12, 13])
            seenOn("segmentCard1")
            removeAt(2)
            compare(order(), [11, 12])
            seenOn("segmentCard1")
            removeAt(1)
            removeAt(0)
            compare(order(), [])
            seenOn("reanalyzeButton")

            // The moves are in the review log as a drag's are.
            page.destroy()
            tryVerify(() => !page, 5000, "the page is gone")
            const log = JSON.parse(ReviewFixture.readText(ReviewFixture.logPath))
            compare(log.filter(a => a.action === "reorder").length, 3)
        }

        // After a drag or a move by keys, Tab still goes from card to card down the list, the
        // moved card in its new place, at once and once the cards have come to rest.
        function test_tab_follows_the_cards_after_a_move() {
            const cards = () => Keyboard.tabWalk(testCase, page, 11).filter(n => n.startsWith("segmentCard"))
            const inOrder = ["segmentCard0", "segmentCard1", "segmentCard2", "segmentCard3"]
            dragCard(0, 2)
            page.forceActiveFocus()
            compare(cards(), inOrder)

            Keyboard.tabTo(testCase, page, "segmentCard1")
            keyClick(Qt.Key_Down, Qt.ControlModifier)
            keyClick(Qt.Key_Tab)
            compare(Keyboard.nameOf(Keyboard.focusItem(page)), "segmentCard3")
            tryVerify(slideOver, 5000, "the cards at rest")
            page.forceActiveFocus()
            compare(cards(), inOrder)
        }

        // A card opened while the others still slide from a move opens once they are at rest,
        // and the card below it moves down out of its way.
        function test_a_card_opened_while_the_cards_slide() {
            page.forceActiveFocus()
            Keyboard.tabTo(testCase, page, "segmentCard1")
            for (const step of [Qt.Key_Down, Qt.Key_Up]) {
                keyClick(step, Qt.ControlModifier)
                keyClick(Qt.Key_Space)
                const open = step === Qt.Key_Down ? 2 : 1
                tryVerify(() => card(open).openAmount === 1, 5000, "card " + open + " opens")
                tryVerify(cardsAtRest, 5000, "every card below the one above it")
                shot("keyboard_card_opened_after_a_move")
                keyClick(Qt.Key_Space)
                tryVerify(() => card(open).openAmount === 0, 5000, "card " + open + " closes")
            }
        }

        // Presses made while the cards slide count in order once they are at rest: a card opened
        // and closed again stays closed, and a second card pressed after it is the one left open.
        // The second card is one that stays put: the two that swap places cross on their way.
        function test_presses_made_while_the_cards_slide() {
            page.forceActiveFocus()
            Keyboard.tabTo(testCase, page, "segmentCard1")
            keyClick(Qt.Key_Down, Qt.ControlModifier)
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Space)
            tryVerify(slideOver, 5000, "the cards at rest")
            compare(page.expandedSegment, undefined)

            keyClick(Qt.Key_Up, Qt.ControlModifier)
            keyClick(Qt.Key_Space)
            mouseClick(card(0), card(0).width / 2, 12)
            tryVerify(slideOver, 5000, "the cards at rest")
            compare(page.expandedSegment, order()[0])
        }

        // Two cards crossing in a slide lie over each other for a moment: a click there opens
        // the one on top, not both one after the other.
        function test_one_click_where_two_cards_overlap() {
            const upper = find("cardSlot1")
            const lower = find("cardSlot2")
            lower.y = upper.y + upper.height / 2
            let changes = 0
            page.expandedSegmentChanged.connect(() => ++changes)
            mouseClick(lower, lower.width / 2, 12)
            compare(changes, 1)
            compare(page.expandedSegment, order()[2])
        }

        // Leaving the page while the transcript is searched: the list under the search goes
        // without a complaint from its delegates.
        function test_leaving_with_a_search() {
            failOnWarning(/DelegateModel|index out range/)
            press("echoTab")
            tryVerify(() => find("transcriptView").visible)
            page.transcriptSearch = "the"
            tryCompare(find("transcriptLines"), "count", 3)
            waitForRendering(page)
            page.destroy()
            tryVerify(() => !page, 5000, "the page is gone")
        }

        // The same in the wizard: the review page left for the results while the transcript is
        // searched, and left again for the style page.
        function test_leaving_the_wizard_step_with_a_search() {
            failOnWarning(/DelegateModel|index out range/)
            const wizard = createTemporaryObject(wizardComponent, testRoot, { previewPlayer: player })
            ReviewFixture.prepareWizard(wizard.flow)
            ReviewFixture.giveWizardTranscript(wizard.flow)
            const reviewShown = () => wizard.currentPage && wizard.currentPage.objectName === "reviewPage"
                                      && !findChild(wizard, "pageArea").busy
            for (const leave of ["skipToExportButton", "reanalyzeButton"]) {
                wizard.flow.goToReview()
                tryVerify(reviewShown, 20000, "the review page shows")
                page = wizard.currentPage
                press("echoTab")
                tryVerify(() => find("transcriptView").visible)
                page.transcriptSearch = "boats"
                tryCompare(find("transcriptLines"), "count", 14)
                waitForRendering(page)
                press(leave)
                tryVerify(() => wizard.currentPage && wizard.currentPage.objectName !== "reviewPage"
                                && !findChild(wizard, "pageArea").busy, 20000, "the page is left")
                waitForRendering(wizard)
            }
        }

        // Each card names its file, whole where the card has room; two files of one name are told
        // apart by their folders.
        function test_cards_name_their_files() {
            compare(find("sourceFile", card(0)).text, "cam.mov")
            compare(find("sourceFile", card(1)).text, "rec.wav")
            verify(!find("sourceFile", card(0)).truncated, "cam.mov is not elided")
            verify(!find("sourceFile", card(1)).truncated, "rec.wav is not elided")
            ReviewFixture.writeTwoCardsLayout()
            page = createTemporaryObject(pageComponent, testRoot, {
                segments: ReviewFixture.twoCardsStory(), mediaPaths: ReviewFixture.twoCardsPaths(), player: player
            })
            waitForRendering(page)
            compare(find("sourceFile", card(0)).text, "B/CLIP/C0001.MOV")
            compare(find("sourceFile", card(1)).text, "A/CLIP/C0001.MOV")
            verify(find("sourceFile", card(0)).visible)
            verify(!find("sourceFile", card(0)).truncated && !find("sourceFile", card(1)).truncated)
            shot("cards_of_one_file_name")
        }

        // A card that names a file gives the time in that file, and that file's own clock where it
        // has one: a recorder's second file, a camera's timecode, a recorder's time of day, and
        // moments of an older story found on the run's layout. One heard past the camera's last
        // picture gives what every list cuts of it, and says it was cut.
        function test_cards_give_the_time_in_their_file() {
            const paths = ReviewFixture.makeDayFiles()
            compare(paths.length, 4)
            page = createTemporaryObject(pageComponent, testRoot, {
                segments: [ReviewFixture.dayMoment(paths, 2, 16.4, 21.5, true),
                           ReviewFixture.dayMoment(paths, 1, 32.5, 42.5, true),
                           ReviewFixture.dayMoment(paths, 2, 5.48, 8.2, true),
                           ReviewFixture.dayMoment(paths, 3, 12.5, 20, true),
                           ReviewFixture.dayMoment(paths, 1, 10, 20, false),
                           ReviewFixture.dayMoment(paths, 0, 3, 9, true),
                           ReviewFixture.dayMoment(paths, 0, 68, 78, false)],
                mediaPaths: paths, player: player
            })
            waitForRendering(page)
            const expected = [["cam.mov", "0:16 \u2192 0:20", "TC 10:00:16:10"],
                              ["day2_b.wav", "0:32 \u2192 0:42", ""],
                              ["cam.mov", "0:05 \u2192 0:08", "TC 10:00:05:12"],
                              ["ZOOM0001.WAV", "0:12 \u2192 0:20", "TOD 14:03:12"],
                              ["day2_b.wav", "0:10 \u2192 0:20", ""],
                              ["day2_a.wav", "0:03 \u2192 0:09", ""],
                              // Starts 2 s before the join, mostly in the second file: named and
                              // timed by that file, as the lists cut it and the preview plays it.
                              ["day2_b.wav", "0:00 \u2192 0:08", ""]]
            for (let i = 0; i < expected.length; ++i) {
                const [file, range, clock] = expected[i]
                compare(find("sourceFile", card(i)).text, file, "card " + i)
                compare(find("timeRange", card(i)).text, range, "card " + i)
                compare(find("sourceClock", card(i)).visible, clock !== "", "card " + i)
                compare(find("sourceClock", card(i)).text, clock, "card " + i)
                verify(!find("sourceFile", card(i)).truncated, "card " + i + " names its file whole")
                compare(find("cutNote", card(i)).visible, i === 0, "card " + i)
            }
            compare(find("durationLabel", card(0)).text, "3s")
            compare(find("cutNote", card(0)).text, "Cut short to 3s \u2014 it runs past the last picture of cam.mov")
            compare(find("durationLabel", card(1)).text, "10s")
            shot("cards_in_their_files")
        }

        // A mine of the oldest saved form opened from the recent mines on a machine that never
        // probed its files: once the mine has measured its files and tied its moments to them, the
        // cards on screen name each file and give the time in it with its clock, as a new mine's
        // do. Carried on to the exports, the mine is saved tied to its files with its layout, so the
        // next opening starts there.
        function test_an_older_mine_reads_in_its_files() {
            const wizard = createTemporaryObject(wizardComponent, testRoot, { previewPlayer: player })
            const folder = ReviewFixture.openOlderMine(wizard.flow)
            verify(folder !== "")
            tryVerify(() => wizard.currentPage && wizard.currentPage.objectName === "reviewPage"
                            && !findChild(wizard, "pageArea").busy, 20000)
            page = wizard.currentPage
            waitForRendering(page)
            // 1.2–2.2 s of the camera's sound is 1.6–2.6 s of its clock; 7–9 s of the run is 2–4 s
            // of the take, 12–16 s is 7–11 s.
            const expected = [["late.mov", "0:01 \u2192 0:02", "TC 09:00:01:15"],
                              ["talk.wav", "0:02 \u2192 0:04", ""],
                              ["talk.wav", "0:07 \u2192 0:11", ""]]
            const shown = () => expected.map((_, i) => [find("sourceFile", card(i)).text,
                                                        find("timeRange", card(i)).text,
                                                        find("sourceClock", card(i)).visible
                                                            ? find("sourceClock", card(i)).text : ""])
            tryVerify(() => JSON.stringify(shown()) === JSON.stringify(expected), 60000,
                      "the cards read in their files: " + JSON.stringify(shown()))
            verify(wizard.flow.pipeline.results.segments.every(s => s.sourcePath !== ""))
            press("skipToExportButton")
            tryCompare(wizard.flow, "currentStep", 4)
            tryVerify(() => ReviewFixture.savedPlaces(folder).layout, 20000, "the mine is saved with its layout")
            const anchors = ReviewFixture.savedPlaces(folder).anchors
            compare(anchors.length, 3)
            for (let i = 0; i < anchors.length; ++i)
                compare(anchors[i].path !== undefined ? anchors[i].path.split("/").pop() : "", expected[i][0],
                        "moment " + i + " is saved tied to its file")
            fuzzyCompare(anchors[0].in, 1.6, 0.01)
            fuzzyCompare(anchors[2].in, 7, 0.01)
        }

        // A card open, a click on the page and the window made narrower and wider again: the
        // cards laid out anew, kept aside by the list and made again, without a script error.
        function test_resize_with_a_card_open() {
            failOnWarning(/ReferenceError|TypeError/)
            const story = []
            for (let i = 0; i < 40; ++i)
                story.push({ index: 100 + i, startTime: i * 10, endTime: i * 10 + 4, sourceClip: "rec.wav",
                             transcript: "Line " + i + " with enough words to wrap when the page is narrow",
                             translation: "", chapter: "Body" })
            page = createTemporaryObject(pageComponent, testRoot, { segments: story, player: player })
            waitForRendering(page)
            openCard(1)
            Gestures.click(testCase, find("headerFigures"))
            for (const width of [420, 900, 300, 900]) {
                testRoot.width = width
                waitForRendering(page)
                find("segmentList").positionViewAtIndex(width === 900 ? 0 : 30, ListView.Contain)
                waitForRendering(page)
            }
            testRoot.width = 900
            tryVerify(() => card(1).openAmount === 1, 5000, "card 1 stays open")
        }

        // "Skip to exports" after a moment is removed carries the edit as "Send to Resolve" does,
        // with no build: the results page's story and the segments file are the story as edited.
        function test_skip_to_exports_through_the_wizard() {
            const wizard = createTemporaryObject(wizardComponent, testRoot, { previewPlayer: player })
            ReviewFixture.prepareWizard(wizard.flow)
            const builds = ReviewFixture.builds
            wizard.flow.goToReview()
            tryVerify(() => wizard.currentPage && wizard.currentPage.objectName === "reviewPage"
                            && !findChild(wizard, "pageArea").busy, 20000)
            page = wizard.currentPage
            waitForRendering(page)
            openCard(1)
            press("removeButton", card(1))
            tryVerify(() => order().length === 3, 5000, "card 1 is removed")
            compare(order(), [10, 12, 13])
            press("skipToExportButton")
            tryCompare(wizard.flow, "currentStep", 4)
            compare(wizard.flow.pipeline.results.segments.map(s => s.index), [10, 12, 13])
            const written = JSON.parse(ReviewFixture.readText(ReviewFixture.segmentsFile))
            const segments = Array.isArray(written) ? written : written.segments
            compare(segments.map(s => s.index), [10, 12, 13])
            verify(!wizard.flow.building)
            compare(ReviewFixture.builds, builds)
        }

        // A run that built its story says so on the review, so a send is not a surprise second
        // timeline; the note goes with the story the build made. A build that left part of the
        // story out reads on the review as it does on the results page: not a whole timeline.
        function test_the_review_says_a_timeline_was_made() {
            const wizard = createTemporaryObject(wizardComponent, testRoot, { previewPlayer: player })
            ReviewFixture.prepareWizard(wizard.flow)
            const cases = [
                { line: "\u2713 4/4 clips appended", record: { outcome: "done", text: "4/4 clips appended", placed: 4, total: 4 },
                  marked: false,
                  note: "A timeline of this story is already in Resolve (\u2713 4/4 clips appended). "
                        + "\u201cSend to Resolve\u201d makes another one, with your edits." },
                // A moment cut at its file's picture is said, and the timeline is whole all the same.
                { line: "\u2713 4/4 clips appended \u2014 1 moment cut short at the end of its file",
                  record: { outcome: "done", text: "4/4 clips appended", placed: 4, total: 4,
                            remarks: ["1 moment cut short at the end of its file"] }, marked: false,
                  note: "A timeline of this story is already in Resolve (\u2713 4/4 clips appended \u2014 1 moment cut "
                        + "short at the end of its file). \u201cSend to Resolve\u201d makes another one, with your edits." },
                { line: "\u26a0 3/4 clips appended \u2014 1 moment outside the media",
                  record: { outcome: "partial", text: "3/4 clips appended", placed: 3, total: 4,
                            lacks: ["1 moment outside the media"] }, marked: true,
                  note: "A timeline of this story is in Resolve, but not all of it went in as it should (\u26a0 3/4 clips appended "
                        + "\u2014 1 moment outside the media). \u201cSend to Resolve\u201d makes another one, with your edits." },
                { line: "\u26a0 4/4 clips appended \u2014 4 moments placed on files this mine could not check",
                  record: { outcome: "partial", text: "4/4 clips appended", placed: 4, total: 4,
                            lacks: ["4 moments placed on files this mine could not check"] }, marked: true,
                  note: "A timeline of this story is in Resolve, but not all of it went in as it should (\u26a0 4/4 clips appended "
                        + "\u2014 4 moments placed on files this mine could not check). "
                        + "\u201cSend to Resolve\u201d makes another one, with your edits." },
                { line: "\u2717 Resolve not connected", record: { outcome: "failed", text: "Resolve not connected" },
                  marked: true,
                  note: "The build of this story in Resolve failed (\u2717 Resolve not connected). "
                        + "\u201cSend to Resolve\u201d tries again, with your edits." },
            ]
            for (const c of cases) {
                ReviewFixture.setBuildResult(wizard.flow, c.record)
                wizard.flow.goToReview()
                tryVerify(() => wizard.currentPage && wizard.currentPage.objectName === "reviewPage"
                                && !findChild(wizard, "pageArea").busy, 20000)
                page = wizard.currentPage
                waitForRendering(page)
                const note = find("builtNote")
                verify(note.visible)
                compare(note.text, c.note)
                verify(Qt.colorEqual(note.color, c.marked ? Theme.accent : Theme.textMuted), c.line)
                wizard.flow.goToDone()
                tryVerify(() => wizard.currentPage && wizard.currentPage.objectName === "donePage", 20000)
                const status = findChild(wizard.currentPage, "buildStatusLine")
                compare(status.text, c.line)
                verify(Qt.colorEqual(status.color, c.marked ? Theme.accent : Theme.success), c.line)
            }
            // Another story (here: none) takes the line with it.
            wizard.flow.pipeline.reset()
            wizard.flow.goToReview()
            tryVerify(() => wizard.currentPage && wizard.currentPage.objectName === "reviewPage"
                            && !findChild(wizard, "pageArea").busy, 20000)
            page = wizard.currentPage
            verify(!find("builtNote").visible)
        }

        function test_send_to_resolve_through_the_wizard() {
            const wizard = createTemporaryObject(wizardComponent, testRoot, { previewPlayer: player })
            ReviewFixture.prepareWizard(wizard.flow)
            const builds = ReviewFixture.builds
            wizard.flow.goToReview()
            // The page is made between frames while the last one stays up, not within the step's change.
            verify(!findChild(wizard, "reviewPage"))
            tryVerify(() => wizard.currentPage && wizard.currentPage.objectName === "reviewPage"
                            && !findChild(wizard, "pageArea").busy, 20000)
            page = wizard.currentPage
            waitForRendering(page)
            dragCard(0, 2)
            compare(order(), [11, 12, 10, 13])
            openCard(1)
            press("previewButton", card(1))
            verify(player.playing)
            press("sendToResolveButton")
            verify(!player.playing)
            tryCompare(ReviewFixture, "builds", builds + 1)
            compare(wizard.flow.currentStep, 4)
            const written = JSON.parse(ReviewFixture.readText(ReviewFixture.segmentsFile))
            const segments = Array.isArray(written) ? written : written.segments
            compare(segments.map(s => s.index), [11, 12, 10, 13])
            compare(segments[2].startTime, 0)
            compare(wizard.flow.pipeline.results.segments.map(s => s.index), [11, 12, 10, 13])
            tryVerify(() => !wizard.flow.building, 5000, "the build ends")
            compare(ReviewFixture.builds, builds + 1)
            // Leaving the review step wrote the page's one reorder.
            tryVerify(() => ReviewFixture.exists(ReviewFixture.logPath))
            compare(JSON.parse(ReviewFixture.readText(ReviewFixture.logPath)).length, 1)
        }
    }
}
