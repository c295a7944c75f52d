pragma ComponentBehavior: Bound
import QtQuick
import OreloManager
import QtQuick.Controls
import QtQuick.Layouts
import "FocusReveal.js" as FocusReveal

// The "Div Eviv" tab: the five-step mining wizard. All of its state and flows live in `flow`;
// the pages are made anew at each step and only read it and call it.
Item {
    id: root
    objectName: "mineView"

    readonly property alias flow: flow
    readonly property Item currentPage: pages.currentItem
    // Shows exported files in the file manager; tests put a recorder here.
    property FileRevealer revealer: FileRevealer {}
    // The review page's audio player; the page makes its own when none is given.
    property AudioPreviewPlayer previewPlayer: null

    MineViewModel {
        id: flow
        onCurrentStepChanged: pages.show(currentStep)
    }
    // Whether the keyboard focus is on `item` or inside it.
    function holdsFocus(item) {
        return FocusReveal.isInside(Window.activeFocusItem, item)
    }

    function isActive(application) {
        return application.state === Qt.ApplicationActive
    }

    // Files may have gone while the editor was in another program.
    Connections {
        target: Qt.application
        function onStateChanged() {
            if (root.isActive(Qt.application))
                flow.recheckSource()
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The step captions as the full-size indicator draws them, measured out of sight.
        Item {
            visible: false
            Layout.preferredWidth: 0
            Layout.preferredHeight: 0
            Repeater {
                id: fullCaptions
                model: 5
                Text {
                    required property int index
                    text: flow.stepLabel(index)
                    font.family: Theme.serifFamily
                    font.pixelSize: 13
                    font.weight: index === flow.currentStep ? Font.DemiBold : Font.Normal
                }
            }
        }
        // The step indicator: five markers joined by dotted connectors. Where the markers at
        // their full size would leave the connectors no room for two dots each, the badges,
        // captions and gaps are drawn a little smaller.
        RowLayout {
            id: stepIndicator
            objectName: "stepIndicator"
            readonly property real fullWidth: {
                let captions = 0
                for (let i = 0; i < fullCaptions.count; ++i)
                    captions += fullCaptions.itemAt(i).implicitWidth
                return captions + 5 * (28 + 10) + 4 * 26
            }
            // Taken from the wizard's width, not the indicator's own: that one is set while the
            // column lays out, and a change of the markers' sizes it caused would go unseen.
            readonly property bool compact: root.width - Layout.leftMargin - Layout.rightMargin < fullWidth
            readonly property int badgeSize: compact ? 24 : 28
            // A connector's least room: two dots and their padding.
            readonly property int connectorRoom: compact ? 17 : 26
            Layout.fillWidth: true
            // Never wider than the wizard, so it cannot push the pages out of the window.
            Layout.minimumWidth: 0
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            Layout.topMargin: 20 + 8
            Layout.bottomMargin: 12 + 8
            spacing: 0

            Repeater {
                model: 5
                // A step's marker and the connector after it, placed by anchors, so that the
                // connector always starts where the caption ends.
                delegate: Item {
                    id: slot
                    required property int index
                    readonly property bool isDone: index < flow.currentStep
                    readonly property bool isCurrent: index === flow.currentStep
                    readonly property bool isLast: index === MineViewModel.MineStep.done
                    readonly property real leastWidth: marker.width + (isLast ? 0 : stepIndicator.connectorRoom)
                    Layout.fillWidth: !isLast
                    Layout.minimumWidth: leastWidth
                    Layout.preferredWidth: leastWidth
                    implicitHeight: marker.height

                    Item {
                        id: marker
                        objectName: "stepMarker" + slot.index
                        width: markerRow.implicitWidth
                        height: markerRow.implicitHeight
                        anchors.verticalCenter: parent.verticalCenter
                        opacity: !slot.isDone && !slot.isCurrent ? 0.6 : 1.0
                        Behavior on opacity { NumberAnimation { duration: 350; easing.type: Easing.InOutQuad } }

                        Row {
                            id: markerRow
                            spacing: stepIndicator.compact ? 6 : 10
                            Item {
                                width: stepIndicator.badgeSize
                                height: stepIndicator.badgeSize
                                anchors.verticalCenter: parent.verticalCenter
                                Rectangle {
                                    anchors.fill: parent
                                    radius: width / 2
                                    color: slot.isDone ? Theme.opacity(Theme.success, 0.15)
                                         : slot.isCurrent ? Theme.opacity(Theme.torchGlow, 0.12)
                                         : Theme.opacity(Theme.border, 0.3)
                                    Behavior on color { ColorAnimation { duration: 350; easing.type: Easing.InOutQuad } }
                                }
                                Icon {
                                    anchors.centerIn: parent
                                    visible: slot.isDone
                                    name: "checkmark"
                                    size: 10
                                    font.bold: true
                                    color: Theme.success
                                }
                                Text {
                                    anchors.centerIn: parent
                                    visible: !slot.isDone
                                    objectName: "stepNumber" + slot.index
                                    text: String(slot.index + 1)
                                    font.family: Theme.roundedFamily
                                    font.pixelSize: 11
                                    font.weight: Font.DemiBold
                                    color: slot.isCurrent ? Theme.torchGlow : Theme.opacity(Theme.textMuted, 0.6)
                                }
                            }
                            Text {
                                objectName: "stepCaption" + slot.index
                                anchors.verticalCenter: parent.verticalCenter
                                text: flow.stepLabel(slot.index)
                                font.family: Theme.serifFamily
                                font.pixelSize: stepIndicator.compact ? 12 : 13
                                font.weight: slot.isCurrent ? Font.DemiBold : Font.Normal
                                color: slot.isDone || slot.isCurrent ? Theme.foreground
                                                                     : Theme.opacity(Theme.textMuted, 0.5)
                            }
                        }
                        // The whole marker takes the click, the gap between badge and caption too.
                        PressArea {
                            anchors.fill: parent
                            cornerRadius: stepIndicator.badgeSize / 2
                            // Only a step already done can be gone back to. Disabled, not
                            // taken off the Tab chain: the marker pressed by the keyboard holds
                            // the focus as its step stops being done, and a disabled item lets it go.
                            enabled: slot.isDone
                            onClicked: {
                                // Pressed from the keyboard: the focus goes on into the page.
                                if (activeFocus)
                                    pages.focusFollows = true
                                flow.tapStep(slot.index)
                            }
                        }
                    }

                    // Connector to the next step: green once this step is done. It takes the
                    // room the markers leave, with as many of its five dots as fit.
                    Item {
                        id: connector
                        objectName: "stepConnector" + slot.index
                        readonly property int dotCount: dots.count
                        visible: !slot.isLast
                        anchors.left: marker.right
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        height: 3
                        // Centred in the connector's room.
                        Row {
                            anchors.centerIn: parent
                            spacing: stepIndicator.compact ? 3 : 4
                            Repeater {
                                id: dots
                                // n dots and their gaps, and the padding on either side (8, or 4 when compact).
                                model: stepIndicator.compact ? Math.max(0, Math.min(5, Math.floor((connector.width - 5) / 6)))
                                                             : Math.max(0, Math.min(5, Math.floor((connector.width - 12) / 7)))
                                Rectangle {
                                    width: 3
                                    height: 3
                                    radius: 1.5
                                    color: slot.isDone ? Theme.opacity(Theme.success, 0.3) : Theme.opacity(Theme.border, 0.2)
                                }
                            }
                        }
                    }
                }
            }
        }

        // The page area: one page, swapped with a slide or, for the results, a grow.
        StackView {
            id: pages
            objectName: "pageArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            function pageFor(step) {
                switch (step) {
                case MineViewModel.MineStep.setup: return setupPage
                case MineViewModel.MineStep.style: return stylePage
                case MineViewModel.MineStep.processing: return processingPage
                case MineViewModel.MineStep.review:
                    if (flow.selectedMode === ModelEnums.MiningMode.audit)
                        return flow.pipeline.hasAuditReport ? auditPage : noAuditReport
                    return reviewPage
                default: return donePage
                }
            }
            // The results page grows in from 0.8 instead of sliding, and only fades when it leaves.
            // Which pages come and go is known when one replaces the other, not when a step is
            // chosen: a second step chosen while the first one's page is made replaces the page
            // still shown, the results page among them.
            property int placedStep: -1
            property bool enteringResults: false
            property bool leavingResults: false

            function show(step) {
                focusFollows = focusFollows || root.holdsFocus(root)
                pageMaker = null
                makeDeadline.stop()
                if (depth === 0) {
                    placedStep = step
                    push(pageFor(step), {}, StackView.Immediate)
                } else {
                    makeThenShow(step)
                }
            }
            function place(step, page) {
                leavingResults = placedStep === MineViewModel.MineStep.done
                enteringResults = step === MineViewModel.MineStep.done
                placedStep = step
                replace(page)
            }
            Component.onCompleted: show(flow.currentStep)

            // The next page is made a little at a time between frames, hidden, while the last
            // page stays up: made at once, a page held the window for a moment (the processing
            // page's first making alone takes about 50 ms, the review page's cards and
            // transcript more). It slides in once it is whole, or once `makeDeadline` has
            // finished it. The stack does not own such a page: it goes once it has left. Each
            // page follows the stack's size itself, as it has it before it is placed.
            property var pageMaker: null
            property list<Item> madePages
            function makeThenShow(step) {
                const component = pageFor(step)
                const maker = component.incubateObject(pages, { visible: false }, Qt.Asynchronous)
                if (!maker) {
                    place(step, component)
                    return
                }
                pageMaker = maker
                makeDeadline.restart()
                const done = status => {
                    if (status === Component.Loading)
                        return
                    if (pageMaker !== maker) {
                        // Another step was shown meanwhile.
                        if (maker.object)
                            maker.object.destroy()
                        return
                    }
                    pageMaker = null
                    makeDeadline.stop()
                    if (status === Component.Ready) {
                        madePages.push(maker.object)
                        place(step, maker.object)
                    } else {
                        place(step, component)
                    }
                }
                if (maker.status === Component.Loading)
                    maker.onStatusChanged = done
                else
                    done(maker.status)
            }
            function dropLeftPages() {
                if (busy)
                    return
                const kept = []
                for (let i = 0; i < madePages.length; ++i) {
                    if (madePages[i] === currentItem)
                        kept.push(madePages[i])
                    else
                        madePages[i].destroy()
                }
                madePages = kept
            }
            onBusyChanged: {
                dropLeftPages()
                handFocusOn()
            }
            onCurrentItemChanged: dropLeftPages()

            // The keyboard was in the wizard when the step changed (a start, a back or a step
            // marker pressed from it): once the new page stands, its first control takes the
            // focus, with its ring, instead of the focus falling out of the wizard with the old page.
            property bool focusFollows: false
            function handFocusOn() {
                if (busy || !focusFollows || !currentItem || pageMaker !== null)
                    return
                focusFollows = false
                // The stack gives the page itself the focus, which draws no ring: a control on
                // it takes it.
                if (Window.activeFocusItem !== currentItem && root.holdsFocus(currentItem))
                    return
                const first = currentItem.nextItemInFocusChain(true)
                if (first && FocusReveal.isInside(first, currentItem))
                    first.forceActiveFocus(Qt.TabFocusReason)
            }
            // Leaving the wizard while a page is being made: the page is finished and dropped now,
            // while this view still answers its callback. Left alone, its making would go on with
            // its parent gone and end in a callback that finds nothing of the view.
            Component.onDestruction: {
                const maker = pageMaker
                pageMaker = null
                if (maker && maker.status === Component.Loading)
                    maker.forceCompletion()
            }

            replaceEnter: Transition {
                ParallelAnimation {
                    NumberAnimation { property: "x"; from: pages.enteringResults ? 0 : pages.width; to: 0
                                      duration: 350; easing.type: Easing.InOutQuad }
                    NumberAnimation { property: "scale"; from: pages.enteringResults ? 0.8 : 1; to: 1
                                      duration: 350; easing.type: Easing.InOutQuad }
                    NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 350; easing.type: Easing.InOutQuad }
                }
            }
            replaceExit: Transition {
                ParallelAnimation {
                    NumberAnimation { property: "x"; from: 0; to: pages.leavingResults ? 0 : -pages.width
                                      duration: 350; easing.type: Easing.InOutQuad }
                    NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 350; easing.type: Easing.InOutQuad }
                }
            }
        }
    }

    // The longest a page may be late. The slices of a page being made come after frames or on
    // the window's short timer and get little done on a busy machine (seconds for the processing
    // page); a window that draws no frames (hidden, minimised, covered) may give none at all. The
    // page is then finished at once, so the wizard never stays on the last step's page. On a
    // quiet machine every page is whole well before this.
    Timer {
        id: makeDeadline
        interval: 500
        onTriggered: {
            const maker = pages.pageMaker
            if (maker && maker.status === Component.Loading)
                maker.forceCompletion()
        }
    }

    Component {
        id: setupPage
        SetupPage {
            width: pages.width
            height: pages.height
            flow: root.flow
        }
    }
    Component {
        id: stylePage
        StylePage {
            width: pages.width
            height: pages.height
            objectName: "stylePage"
            host: flow
            targetMinutes: flow.targetMinutes
            onBack: flow.backToSetup()
            onNext: flow.startFromStyle()
        }
    }
    Component {
        id: processingPage
        ProcessingPage {
            width: pages.width
            height: pages.height
            pipeline: flow.pipeline
            onDone: flow.goToReview()
            onCancel: flow.cancelMining()
        }
    }
    Component {
        id: reviewPage
        ReviewPage {
            width: pages.width
            height: pages.height
            segments: flow.pipeline.results ? flow.pipeline.results.segments : []
            mediaPaths: flow.pipeline.lastMediaPaths ? flow.pipeline.lastMediaPaths : []
            fileIdentities: flow.pipeline.fileIdentities
            layout: flow.pipeline.mineLayout
            mineFolder: flow.pipeline.lastExportDir ? flow.pipeline.lastExportDir : ""
            fullTranscript: flow.pipeline.lastTranscript ? flow.pipeline.lastTranscript.segments : []
            player: root.previewPlayer
            builtLine: flow.pipeline.hasBuildResult ? flow.pipeline.buildResult : ""
            builtKind: flow.pipeline.buildKind
            onSendToResolve: segments => flow.sendToResolve(segments)
            onReanalyze: flow.goToStyle()
            onSkipToExport: segments => flow.skipToExports(segments)
            onReviewActionsNotKept: line => flow.reviewActionsNotKept(line)
        }
    }
    Component {
        id: auditPage
        AuditPage {
            width: pages.width
            height: pages.height
            report: flow.pipeline.auditReport
            layout: flow.pipeline.auditLayout
            building: flow.building
            hasBuildResult: flow.pipeline.hasBuildResult
            buildResult: flow.pipeline.hasBuildResult ? flow.pipeline.buildResult : ""
            buildKind: flow.pipeline.buildKind
            onRebuild: function(selectedMoments) { flow.addGoldMoments(selectedMoments) }
            onStartOver: flow.resetFlow()
        }
    }
    Component {
        id: noAuditReport
        Item {
            objectName: "noAuditReport"
            width: pages.width
            height: pages.height
            Text {
                anchors.centerIn: parent
                text: "No audit report available"
                color: Theme.textMuted
                font.family: Theme.sansFamily
                font.pixelSize: 13
            }
        }
    }
    Component {
        id: donePage
        DonePage {
            width: pages.width
            height: pages.height
            objectName: "donePage"
            isMagicMode: flow.isMagicMode
            pipeline: flow.pipeline
            ratingHost: flow
            revealer: root.revealer
            buildRunning: flow.building
            storyProblems: flow.storyProblems
            onBuildTimeline: flow.buildTimeline()
            onBackToReview: flow.goToReview()
            onRestyle: flow.restyle()
            onStartOver: flow.resetFlow()
            onStartFresh: flow.startFresh()
        }
    }

    Component.onCompleted: flow.appear()
}
