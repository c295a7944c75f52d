pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OreloManager
import "FocusReveal.js" as FocusReveal

// "The Discovery": the chosen moments as a list of cards or a map, each playable with live
// captions, reorderable by dragging and removable; the whole transcript under "The Echo"; and
// the way on: "Send to Resolve", "Re-mine" or "Skip to exports".
Item {
    id: root
    objectName: "reviewPage"

    // Inputs: copies of the run's values; the page never writes them back.
    property var segments: []
    property var mediaPaths: []
    // What the mine knows of its files, passed on to the preview as it is.
    property var fileIdentities: undefined
    // The mine's layout with the sound it heard of each file, passed on to the preview as it is.
    property var layout: undefined
    property string mineFolder: ""
    property var fullTranscript: []
    // The preview's player; the page makes a Qt Multimedia one when none is given.
    property AudioPreviewPlayer player: null
    // The outcome line of a build of this story already made (a run that builds by itself, or an
    // earlier send); empty when none was.
    property string builtLine: ""
    // What that build came to.
    property int builtKind: ModelEnums.BuildKind.none

    signal sendToResolve(var segments)
    signal reanalyze()
    // The story as edited here, carried to the exports without a build.
    signal skipToExport(var segments)
    // The log of this review's changes could not be written as the page left.
    signal reviewActionsNotKept(string line)

    readonly property alias review: review
    property bool showTranscript: false
    property string viewMode: "list"
    property var expandedSegment: undefined
    property alias transcriptSearch: transcript.search
    readonly property Item mapView: mapLoader.item

    ReviewViewModel {
        id: review
        initialSegments: root.segments
        mediaPaths: root.mediaPaths
        fileIdentities: root.fileIdentities
        layout: root.layout
        mineFolder: root.mineFolder
        fullTranscript: root.fullTranscript
        player: root.player
        onReviewActionsNotKept: line => root.reviewActionsNotKept(line)
    }

    Component.onCompleted: review.appear()
    Component.onDestruction: review.disappear()

    // Whether the keyboard focus is on `item` or inside it.
    function holdsFocus(item) {
        return FocusReveal.isInside(Window.activeFocusItem, item)
    }
    // The card at `position` takes the keyboard focus, or the last card when the list is shorter;
    // with no card left, the way on does.
    function focusCardAt(position) {
        const count = review.segments.count
        if (count === 0) {
            reanalyzePress.forceActiveFocus(Qt.TabFocusReason)
            return
        }
        const at = Math.min(position, count - 1)
        // The list takes in the removal at its next layout; it is needed now.
        list.forceLayout()
        list.positionViewAtIndex(at, ListView.Contain)
        const slot = list.itemAtIndex(at)
        if (slot)
            focusCardIn(slot)
    }
    function focusCardIn(slot) {
        slot.segmentCard.forceActiveFocus(Qt.TabFocusReason)
    }
    // Removes the card at `position`; a removal made from the keyboard hands the focus on to the
    // card that takes its place, instead of letting it fall out of the page.
    function removeCard(position, card) {
        const byKeyboard = holdsFocus(card)
        review.deleteSegment(position)
        if (byKeyboard)
            focusCardAt(position)
    }
    // Moves the card at `position` one place up or down, as a drag onto its neighbour does.
    function moveCard(position, step) {
        const to = position + step
        if (to < 0 || to >= review.segments.count)
            return
        const values = review.segments.values()
        review.startDrag(values[position].index)
        review.dropEntered(values[to].index)
        review.performDrop()
        // The list makes the moved card anew: the focus follows it there.
        focusCardAt(to)
    }

    // A card opened while the others still slide would be left under the next one, as a slide
    // ends where it was headed before the card grew: it opens once they are at rest. Presses made
    // meanwhile count in order, each from what the one before it left.
    readonly property bool cardsSliding: moveSlide.running || displacedSlide.running || closingSlide.running
    property var waitingExpand // { to: the card open once they are at rest }; undefined when none waits
    onCardsSlidingChanged: {
        if (!cardsSliding && waitingExpand !== undefined) {
            const to = waitingExpand.to
            waitingExpand = undefined
            expandedSegment = to
        }
    }
    function toggleExpanded(id) {
        const from = waitingExpand !== undefined ? waitingExpand.to : expandedSegment
        const to = from === id ? undefined : id
        if (cardsSliding)
            waitingExpand = { to: to }
        else
            expandedSegment = to
    }
    function colorFor(chapter) {
        const gem = review.chapterGem(chapter)
        return gem < 0 ? Theme.textMuted : Theme.chapterGems[gem]
    }

    component ReviewTab: Rectangle {
        id: tab
        property string title
        property string icon
        property bool active
        signal activated()
        implicitWidth: tabLabel.implicitWidth + 28
        implicitHeight: tabLabel.implicitHeight + 14
        radius: 6
        color: active ? Theme.opacity(Theme.accent, 0.1) : "transparent"
        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        Row {
            id: tabLabel
            anchors.centerIn: parent
            spacing: 5
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: tab.icon
                size: 10
                color: tab.active ? Theme.accent : Theme.textMuted
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: tab.title
                font.family: Theme.sansFamily
                font.pixelSize: 13
                font.weight: tab.active ? Font.DemiBold : Font.Normal
                color: tab.active ? Theme.accent : Theme.textMuted
            }
        }
        PressArea {
            anchors.fill: parent
            cornerRadius: 6
            onClicked: tab.activated()
        }
    }

    component ReviewModeButton: Rectangle {
        id: modeButton
        property string title
        property string icon
        property bool selected
        signal activated()
        implicitWidth: modeLabel.implicitWidth + 20
        implicitHeight: modeLabel.implicitHeight + 10
        radius: 6
        color: selected ? Theme.opacity(Theme.torchGlow, 0.12) : "transparent"
        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        Row {
            id: modeLabel
            anchors.centerIn: parent
            spacing: 4
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: modeButton.icon
                size: 10
                color: modeButton.selected ? Theme.foreground : Theme.textMuted
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: modeButton.title
                font.family: Theme.sansFamily
                font.pixelSize: 11
                font.weight: modeButton.selected ? Font.DemiBold : Font.Normal
                color: modeButton.selected ? Theme.foreground : Theme.textMuted
            }
        }
        PressArea {
            anchors.fill: parent
            cornerRadius: 6
            onClicked: modeButton.activated()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // ---- header ----
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            Layout.topMargin: Theme.spacing24
            Layout.bottomMargin: Theme.spacing16
            spacing: Theme.spacing8

            RowLayout {
                Layout.fillWidth: true
                Text {
                    text: "The Discovery"
                    font.family: Theme.serifFamily
                    font.pixelSize: 24
                    font.bold: true
                    color: Theme.foreground
                }
                Item { Layout.fillWidth: true }
                Row {
                    spacing: 6
                    PixelGemView { anchors.verticalCenter: parent.verticalCenter; color: Theme.torchGlow; size: 10 }
                    Text {
                        objectName: "headerFigures"
                        anchors.verticalCenter: parent.verticalCenter
                        text: review.headerFigures
                        font: Theme.mono(12)
                        color: Theme.opacity(Theme.textMuted, 0.6)
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 0
                ReviewTab {
                    objectName: "gemsTab"
                    title: "Gems"
                    icon: "rectangle.stack"
                    active: !root.showTranscript
                    onActivated: root.showTranscript = false
                }
                ReviewTab {
                    objectName: "echoTab"
                    visible: review.fullTranscript.length > 0
                    title: "The Echo"
                    icon: "doc.text.magnifyingglass"
                    active: root.showTranscript
                    onActivated: root.showTranscript = true
                }
                Item { Layout.fillWidth: true }
                Rectangle {
                    objectName: "viewModeGroup"
                    readonly property bool shown: !root.showTranscript
                    visible: shown || opacity > 0
                    opacity: shown ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                    implicitWidth: modeRow.implicitWidth + 4
                    implicitHeight: modeRow.implicitHeight + 4
                    radius: 8
                    color: Theme.surface
                    Row {
                        id: modeRow
                        anchors.centerIn: parent
                        spacing: 2
                        ReviewModeButton {
                            objectName: "listModeButton"
                            title: "List"
                            icon: "list.bullet"
                            selected: root.viewMode === "list"
                            onActivated: root.viewMode = "list"
                        }
                        ReviewModeButton {
                            objectName: "mapModeButton"
                            title: "Map"
                            icon: "rectangle.on.rectangle.angled"
                            selected: root.viewMode === "map"
                            onActivated: root.viewMode = "map"
                        }
                    }
                }
            }
        }

        // ---- content ----
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            TranscriptView {
                id: transcript
                anchors.fill: parent
                // Each switch of tab or view mode cross-fades over 0.2 s; the leaving view stays
                // drawn, but not touchable, until it has faded out.
                readonly property bool shown: root.showTranscript
                visible: shown || opacity > 0
                enabled: shown
                opacity: shown ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                review: root.review
            }

            ItemMaker {
                id: mapLoader
                anchors.fill: parent
                readonly property bool shown: !root.showTranscript && root.viewMode === "map"
                // Leaving the map drops its positions, pan and zoom once it has faded out.
                active: shown || opacity > 0
                enabled: shown
                opacity: shown ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                sourceComponent: MapArtboardView {
                    review: root.review
                    playingSegment: root.review.playingSegment
                    onPlay: id => root.review.togglePlay(id)
                    onRemove: position => root.review.deleteSegment(position)
                }
            }

            ListView {
                id: list
                objectName: "segmentList"
                anchors.fill: parent
                readonly property bool shown: !root.showTranscript && root.viewMode === "list"
                visible: shown || opacity > 0
                enabled: shown
                opacity: shown ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                clip: true
                topMargin: Theme.spacing12
                bottomMargin: Theme.spacing12
                spacing: Theme.spacing8
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                model: review.segments
                // Cards scrolled out are kept and shown again for the cards scrolled in, instead
                // of building a new card for each.
                reuseItems: true
                // Tab follows the cards in the order they are shown, also after a move or a reuse.
                // Taken from the cards' own places: the list learns of a move at its next layout.
                function stackInOrder() {
                    const slots = []
                    for (let k = 0; k < contentItem.children.length; ++k) {
                        const slot = contentItem.children[k]
                        if (slot.segmentCard !== undefined && !slot.removed && !slot.pooled)
                            slots.push(slot)
                    }
                    slots.sort((a, b) => a.shownIndex - b.shownIndex)
                    TabOrder.follow(slots)
                }
                // Once for all the cards a move or a scroll changed.
                Timer {
                    id: stackLater
                    interval: 0
                    onTriggered: list.stackInOrder()
                }

                // A moved card slides to its place over 0.2 s; a removed one fades out over
                // 0.25 s while the cards below close the gap.
                move: Transition {
                    id: moveSlide
                    NumberAnimation { properties: "y"; duration: 200; easing.type: Easing.InOutQuad }
                }
                moveDisplaced: Transition {
                    id: displacedSlide
                    NumberAnimation { properties: "y"; duration: 200; easing.type: Easing.InOutQuad }
                }
                remove: Transition { NumberAnimation { property: "opacity"; to: 0; duration: 250; easing.type: Easing.InOutQuad } }
                removeDisplaced: Transition {
                    id: closingSlide
                    NumberAnimation { properties: "y"; duration: 250; easing.type: Easing.InOutQuad }
                }

                delegate: Item {
                    id: slot
                    required property var record
                    required property int index
                    // What the card shows while it fades out after its segment went.
                    property var shownRecord: record
                    property int shownIndex: 0
                    property bool removed: false
                    // Kept aside by the list for a card to come; nameless until shown again.
                    property bool pooled: false
                    readonly property alias segmentCard: card
                    objectName: removed || pooled ? "" : "cardSlot" + index
                    x: 28
                    width: list.width - 56
                    height: card.implicitHeight
                    // A removed card keeps its place number while it fades; the view has already
                    // taken its index away.
                    onIndexChanged: {
                        if (index >= 0) {
                            shownIndex = index
                            stackLater.restart()
                        }
                    }
                    Component.onCompleted: {
                        shownIndex = index
                        stackLater.restart()
                    }

                    ListView.onRemove: {
                        shownRecord = shownRecord
                        removed = true
                    }
                    // A kept card takes its new segment as it is, without opening or closing.
                    ListView.onPooled: {
                        pooled = true
                        card.animated = false
                    }
                    ListView.onReused: {
                        pooled = false
                        removed = false
                        shownRecord = Qt.binding(() => slot.record)
                        shownIndex = index
                        card.animated = true
                        stackLater.restart()
                    }

                    SegmentCard {
                        id: card
                        objectName: slot.removed || slot.pooled ? "" : "segmentCard" + slot.shownIndex
                        anchors.fill: parent
                        enabled: !slot.removed
                        segment: slot.shownRecord
                        index: slot.shownIndex
                        isExpanded: root.expandedSegment === slot.shownRecord.index
                        isPlaying: !slot.removed && review.playingSegment === slot.shownRecord.index
                        chapterColor: (review.chapterGems, root.colorFor(slot.shownRecord.chapter))
                        sourceFile: (review.mediaPaths, review.sourceFileText(slot.shownRecord.sourceClip,
                                                                               slot.shownRecord.startTime,
                                                                               slot.shownRecord.endTime,
                                                                               slot.shownRecord.sourcePath))
                        readonly property var sourceTimes: (review.mediaPaths, review.sourceTimes(
                            slot.shownRecord.sourceClip, slot.shownRecord.startTime, slot.shownRecord.endTime,
                            slot.shownRecord.sourcePath, slot.shownRecord.sourceIn, slot.shownRecord.sourceOut))
                        sourceRange: sourceFile !== "" ? sourceTimes.range : ""
                        sourceClock: sourceFile !== "" ? sourceTimes.clock : ""
                        cutLength: sourceTimes.length
                        cutNote: sourceFile !== "" ? sourceTimes.cut : ""
                        // Only a playing card shows its words.
                        wordTimestamps: isPlaying ? (review.wordTimingsRevision, review.wordsFor(slot.shownRecord.index))
                                                  : undefined
                        currentPlaybackTime: isPlaying ? review.currentPlaybackTime : 0
                        onTap: root.toggleExpanded(slot.shownRecord.index)
                        onPlay: review.togglePlay(slot.shownRecord.index)
                        onRemove: root.removeCard(slot.index, card)
                        onMoveBy: step => root.moveCard(slot.index, step)
                    }

                    // The card as a drag source: a drag kept inside this window.
                    DragHandler {
                        id: dragger
                        target: null
                        enabled: !slot.removed
                        onActiveChanged: {
                            if (active) {
                                review.startDrag(slot.record.index)
                                const p = root.mapFromItem(null, centroid.scenePosition.x, centroid.scenePosition.y)
                                dragGhost.x = p.x
                                dragGhost.y = p.y
                                dragGhost.payload = String(slot.record.index)
                                dragGhost.Drag.active = true
                            } else {
                                dragGhost.Drag.drop()
                                dragGhost.Drag.active = false
                            }
                        }
                        onCentroidChanged: {
                            if (!active)
                                return
                            const p = root.mapFromItem(null, centroid.scenePosition.x, centroid.scenePosition.y)
                            dragGhost.x = p.x
                            dragGhost.y = p.y
                        }
                    }
                    // Each card as a drop target: entering moves the dragged segment here.
                    DropArea {
                        anchors.fill: parent
                        enabled: !slot.removed
                        keys: ["application/x-orelo-segment"]
                        onEntered: drag => {
                            drag.accept(Qt.MoveAction)
                            review.dropEntered(slot.record.index)
                        }
                        onDropped: drop => {
                            review.performDrop()
                            drop.accept(Qt.MoveAction)
                        }
                    }
                }
            }
            // A story without a moment says why instead of showing an empty list or map.
            Column {
                objectName: "emptyStory"
                readonly property bool shown: !root.showTranscript && review.segments.count === 0
                visible: shown
                anchors.centerIn: parent
                width: Math.min(parent.width - 64, 460)
                spacing: Theme.spacing8
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: "No moments to review"
                    font.family: Theme.serifFamily
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    color: Theme.foreground
                }
                Text {
                    objectName: "emptyStoryText"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    // The run's story or the editor's removals left the list empty.
                    text: (root.segments.length === 0
                           ? "The story came back without a moment: the loudness check drops every moment that is "
                             + "too quiet or shorter than 5 seconds, and it dropped all of them (the run's log names "
                             + "each one). Re-mine to try again"
                           : "Every moment has been removed. Re-mine for a new story")
                          + (review.fullTranscript.length > 0 ? ", or read the whole transcript in The Echo." : ".")
                    font.family: Theme.sansFamily
                    font.pixelSize: 13
                    color: Theme.textMuted
                }
            }
        }

        // ---- bottom bar ----
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: bottomColumn.implicitHeight + 2 * Theme.spacing20
            color: Theme.surface

            Rectangle {
                anchors.top: parent.top
                width: parent.width
                height: 0.5
                color: Theme.opacity(Theme.border, 0.15)
            }
            ColumnLayout {
                id: bottomColumn
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 32
                anchors.rightMargin: 32
                anchors.verticalCenter: parent.verticalCenter
                spacing: Theme.spacing12

                // Why the last preview pressed did not play.
                Text {
                    objectName: "previewProblem"
                    visible: review.previewProblem !== ""
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: review.previewProblem
                    textFormat: Text.PlainText
                    font.family: Theme.sansFamily
                    font.pixelSize: 12
                    color: Theme.error
                }

                // A send makes a timeline of its own: one made already is not replaced.
                Text {
                    objectName: "builtNote"
                    visible: root.builtLine !== ""
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: root.builtKind === ModelEnums.BuildKind.done
                          ? "A timeline of this story is already in Resolve (" + root.builtLine
                            + "). \u201cSend to Resolve\u201d makes another one, with your edits."
                          : root.builtKind === ModelEnums.BuildKind.partial
                            ? "A timeline of this story is in Resolve, but not all of it went in as it should (" + root.builtLine
                              + "). \u201cSend to Resolve\u201d makes another one, with your edits."
                            : "The build of this story in Resolve failed (" + root.builtLine
                              + "). \u201cSend to Resolve\u201d tries again, with your edits."
                    font.family: Theme.sansFamily
                    font.pixelSize: 12
                    // Marked as the results and audit pages mark a build that is not whole.
                    color: root.builtKind === ModelEnums.BuildKind.done ? Theme.textMuted : Theme.accent
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.spacing12

                    Rectangle {
                        objectName: "reanalyzeButton"
                        implicitWidth: remineLabel.implicitWidth + 36
                        implicitHeight: remineLabel.implicitHeight + 24
                        radius: Theme.radiusSm
                        color: Theme.opacity(Theme.accent, 0.06)
                        border.width: 0.5
                        border.color: Theme.opacity(Theme.accent, 0.2)
                        Row {
                            id: remineLabel
                            anchors.centerIn: parent
                            spacing: 8
                            Icon { anchors.verticalCenter: parent.verticalCenter; name: "paintbrush"; size: 12; color: Theme.accent }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: "Re-mine"
                                font.family: Theme.sansFamily
                                font.pixelSize: 13
                                font.weight: Font.Medium
                                color: Theme.accent
                            }
                        }
                        PressArea {
                            id: reanalyzePress
                            anchors.fill: parent
                            onClicked: {
                                review.stopPlayback()
                                root.reanalyze()
                            }
                        }
                    }

                    Item {
                        objectName: "sendToResolveButton"
                        Layout.fillWidth: true
                        implicitHeight: sendLabel.implicitHeight + 30
                        // A story without a moment has nothing to build; the line below says so.
                        enabled: review.segments.count > 0
                        opacity: enabled ? 1 : 0.4
                        Shadow {
                            anchors.fill: parent
                            cornerRadius: Theme.radiusMd
                            color: Theme.opacity(Theme.accent, 0.3)
                            blur: 16
                            offsetY: 6
                        }
                        Rectangle {
                            anchors.fill: parent
                            radius: Theme.radiusMd
                            color: Theme.accent
                        }
                        GradientRect {
                            anchors.fill: parent
                            radius: Theme.radiusMd
                            gradient: ({ kind: "linear", start: Qt.point(0.5, 0), end: Qt.point(0.5, 0.5),
                                         stops: [{ position: 0, color: Qt.rgba(1, 1, 1, 0.15) },
                                                 { position: 1, color: "transparent" }] })
                        }
                        Row {
                            id: sendLabel
                            anchors.centerIn: parent
                            spacing: 8
                            PixelGemView { anchors.verticalCenter: parent.verticalCenter; color: "white"; size: 10 }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: "Send to Resolve"
                                font.family: Theme.sansFamily
                                font.pixelSize: 15
                                font.weight: Font.DemiBold
                                color: "white"
                            }
                        }
                        PressArea {
                            anchors.fill: parent
                            cornerRadius: Theme.radiusMd
                            onClicked: root.sendToResolve(review.takeEditedSegments())
                        }
                    }
                }

                Text {
                    objectName: "sendProblem"
                    visible: review.segments.count === 0
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "Nothing to send to Resolve: the story has no moment. Re-mine for a new story."
                    font.family: Theme.sansFamily
                    font.pixelSize: 12
                    color: Theme.error
                }

                Text {
                    objectName: "skipToExportButton"
                    Layout.alignment: Qt.AlignHCenter
                    // Nor does an empty story have anything to export.
                    enabled: review.segments.count > 0
                    text: "Skip to exports"
                    font.family: Theme.sansFamily
                    font.pixelSize: 12
                    color: Theme.opacity(Theme.textMuted, 0.5)
                    PressArea {
                        anchors.fill: parent
                        cornerRadius: 2
                        onClicked: root.skipToExport(review.takeEditedSegments())
                    }
                }
            }
        }
    }

    // What a card drag moves across the list: kept inside this window, recognised only by the
    // list's own cards.
    Item {
        id: dragGhost
        objectName: "dragGhost"
        property string payload
        width: 1
        height: 1
        Drag.dragType: Drag.Internal
        Drag.keys: ["application/x-orelo-segment"]
        Drag.supportedActions: Qt.MoveAction
        Drag.proposedAction: Qt.MoveAction
        Drag.mimeData: ({ "text/plain": payload })
    }
}
