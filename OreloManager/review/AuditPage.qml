pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import OreloManager

// The page an audit run ends on: the summary, how much of the transcript the cut uses and how sure
// the audit is, the findings (buried gold, redundancies, alternate takes, theme gaps) and the two
// actions. It only reads the report; its view state is which card is open and what is selected.
Item {
    id: page
    objectName: "auditPage"

    // An auditReport value.
    required property var report
    // The layout the report's moments lie on (the pipeline's auditLayout).
    property var layout: undefined

    // The wizard's build: whether one runs, and the outcome line of the last, if one answered.
    property bool building: false
    property bool hasBuildResult: false
    property string buildResult: ""
    // What that build came to.
    property int buildKind: ModelEnums.BuildKind.none
    // A build was asked for from this page, so its outcome belongs here.
    property bool buildAsked: false
    readonly property bool showsOutcome: buildAsked && !building && hasBuildResult

    // The add button: the identities of the selected moments.
    signal rebuild(var selectedMoments)
    signal startOver()

    readonly property AuditPageState viewState: AuditPageState { layout: page.layout }

    // While the wizard swaps pages the report may already be gone: an empty one stands in.
    readonly property var r: report ? report : ({ coveragePercent: 0, usedSegments: [], buriedGold: [],
                                                  redundancies: [], alternates: [], themeGaps: [],
                                                  confidenceScore: 0, summary: "" })
    readonly property var gold: r.buriedGold
    readonly property var redundancies: r.redundancies
    readonly property var alternates: r.alternates
    readonly property var themeGaps: r.themeGaps

    function verdictColor(verdict) {
        return verdict === 0 ? Theme.systemGreen : verdict === 1 ? Theme.systemOrange : Theme.systemRed
    }
    readonly property color coverageColor: verdictColor(viewState.coverageVerdict(r.coveragePercent))
    readonly property color confidenceColor: verdictColor(viewState.confidenceVerdict(r.confidenceScore))

    Flickable {
        id: scroller
        objectName: "auditScroll"
        anchors.fill: parent
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: column
            objectName: "auditColumn"
            x: 20
            width: scroller.width - 40
            spacing: 20

            Item { width: 1; height: 10 }

            // ---- header ----
            Column {
                objectName: "auditHeader"
                width: parent.width
                spacing: 8
                PixelPickaxeView {
                    anchors.horizontalCenter: parent.horizontalCenter
                    size: 32
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Audit Complete"
                    font: Theme.system(20, Font.Bold)
                    color: Theme.foreground
                }
                Text {
                    objectName: "auditSummary"
                    width: parent.width
                    text: page.r.summary
                    font: Theme.system(13)
                    color: Theme.textMuted
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }
            }

            // ---- coverage ----
            GlassCard {
                objectName: "coverageCard"
                width: parent.width
                cornerRadius: 10
                padding: 14

                Column {
                    width: parent.width
                    spacing: 12

                    RowLayout {
                        width: parent.width
                        SectionCaption { text: "COVERAGE" }
                        Item { Layout.fillWidth: true }
                        Text {
                            objectName: "coverageFigure"
                            text: page.viewState.coverageText(page.r.coveragePercent)
                            font: Theme.system(18, Font.Bold, Theme.Monospaced)
                            color: page.coverageColor
                        }
                    }
                    Item {
                        id: coverageBar
                        width: parent.width
                        height: 28
                        Row {
                            spacing: 2
                            GradientRect {
                                objectName: "coverageUsed"
                                width: page.viewState.barWidth(coverageBar.width, page.r.coveragePercent)
                                height: 28
                                radius: 4
                                gradient: Theme.stepGradient(0)
                            }
                            Rectangle {
                                objectName: "coverageRest"
                                width: page.viewState.barWidth(coverageBar.width, 100 - page.r.coveragePercent)
                                height: 28
                                radius: 4
                                color: Theme.opacity(Theme.border, 0.3)
                            }
                        }
                    }
                    RowLayout {
                        width: parent.width
                        Column {
                            spacing: 2
                            Text {
                                text: "Used"
                                font: Theme.system(10, Font.Medium)
                                color: Theme.accent
                            }
                            Text {
                                objectName: "usedClips"
                                text: page.viewState.usedClipsText(page.r.usedSegments.length)
                                font: Theme.system(9, Font.Normal, Theme.Monospaced)
                                color: Theme.textMuted
                            }
                        }
                        Item { Layout.fillWidth: true }
                        Column {
                            spacing: 2
                            Text {
                                anchors.right: parent.right
                                text: "Unused"
                                font: Theme.system(10, Font.Medium)
                                color: Theme.textMuted
                            }
                            Text {
                                objectName: "unusedFigure"
                                anchors.right: parent.right
                                text: page.viewState.unusedText(page.r.coveragePercent)
                                font: Theme.system(9, Font.Normal, Theme.Monospaced)
                                color: Theme.textMuted
                            }
                        }
                    }
                }
            }

            // ---- confidence ----
            GlassCard {
                objectName: "confidenceCard"
                width: parent.width
                cornerRadius: 10
                padding: 14

                Column {
                    width: parent.width
                    spacing: 10

                    RowLayout {
                        width: parent.width
                        SectionCaption { text: "CONFIDENCE SCORE" }
                        Item { Layout.fillWidth: true }
                        Text {
                            objectName: "scoreFigure"
                            text: page.viewState.scoreText(page.r.confidenceScore)
                            font: Theme.system(16, Font.Bold, Theme.Monospaced)
                            color: page.confidenceColor
                        }
                    }
                    Item {
                        id: confidenceBar
                        width: parent.width
                        height: 20
                        Rectangle {
                            anchors.fill: parent
                            radius: 6
                            color: Theme.opacity(Theme.border, 0.3)
                        }
                        Item {
                            objectName: "confidenceFill"
                            width: page.viewState.barWidth(confidenceBar.width, page.r.confidenceScore)
                            height: 20
                            visible: width > 0
                            Shadow {
                                anchors.fill: parent
                                cornerRadius: 6
                                color: Theme.opacity(page.confidenceColor, 0.3)
                                blur: 6
                                offsetY: 2
                            }
                            GradientRect {
                                anchors.fill: parent
                                radius: 6
                                gradient: ({ kind: "linear", start: Qt.point(0, 0.5), end: Qt.point(1, 0.5),
                                             stops: [{ position: 0, color: page.confidenceColor },
                                                     { position: 1, color: Theme.opacity(page.confidenceColor, 0.7) }] })
                            }
                        }
                    }
                    Text {
                        objectName: "confidenceMessage"
                        text: page.viewState.confidenceMessage(page.r.confidenceScore)
                        font: Theme.system(11)
                        color: Theme.textMuted
                    }
                }
            }

            // ---- buried gold ----
            Column {
                objectName: "buriedGoldSection"
                visible: page.gold.length > 0
                width: parent.width
                spacing: 10
                AuditSectionHeader {
                    width: parent.width
                    label: "BURIED GOLD"
                    countText: page.viewState.goldCountText(page.gold.length)
                }
                Repeater {
                    objectName: "goldCards"
                    model: page.gold
                    AuditGoldCard {
                        required property int index
                        required property var modelData
                        objectName: "goldCard" + index
                        width: parent.width
                        moment: modelData
                        pageState: page.viewState
                    }
                }
            }

            // ---- redundancies ----
            Column {
                objectName: "redundanciesSection"
                visible: page.redundancies.length > 0
                width: parent.width
                spacing: 10
                AuditSectionHeader {
                    width: parent.width
                    label: "REDUNDANCIES"
                    symbol: "exclamationmark.triangle.fill"
                    accent: Theme.systemOrange
                    countText: String(page.redundancies.length)
                }
                Repeater {
                    model: page.redundancies
                    AuditRedundancyCard {
                        required property int index
                        required property var modelData
                        objectName: "redundancyCard" + index
                        maxWidth: column.width
                        redundancy: modelData
                        pageState: page.viewState
                    }
                }
            }

            // ---- alternate takes ----
            Column {
                objectName: "alternatesSection"
                visible: page.alternates.length > 0
                width: parent.width
                spacing: 10
                AuditSectionHeader {
                    width: parent.width
                    label: "ALTERNATE TAKES"
                    symbol: "arrow.triangle.swap"
                    accent: Theme.systemBlue
                    countText: String(page.alternates.length)
                }
                Repeater {
                    model: page.alternates
                    AuditAlternateCard {
                        required property int index
                        required property var modelData
                        objectName: "alternateCard" + index
                        width: parent.width
                        take: modelData
                        pageState: page.viewState
                    }
                }
            }

            // ---- theme gaps ----
            Column {
                objectName: "themeGapsSection"
                visible: page.themeGaps.length > 0
                width: parent.width
                spacing: 10
                SectionCaption { text: "THEME GAPS" }
                GridLayout {
                    width: parent.width
                    columns: 2
                    columnSpacing: 8
                    rowSpacing: 8
                    Repeater {
                        model: page.themeGaps
                        Rectangle {
                            id: entry
                            required property int index
                            required property string modelData
                            objectName: "themeGap" + index
                            Layout.fillWidth: true
                            Layout.preferredWidth: 10
                            Layout.minimumWidth: 10
                            Layout.alignment: Qt.AlignTop
                            implicitHeight: gapRow.implicitHeight + 16
                            radius: 6
                            color: Theme.opacity(Theme.muted, 0.3)
                            RowLayout {
                                id: gapRow
                                x: 10
                                y: 8
                                width: parent.width - 20
                                spacing: 6
                                Icon {
                                    Layout.alignment: Qt.AlignVCenter
                                    name: "circle.fill"
                                    size: 6
                                    color: Theme.accent
                                }
                                Text {
                                    objectName: "gapText"
                                    Layout.fillWidth: true
                                    text: entry.modelData
                                    font: Theme.system(11)
                                    color: Theme.foreground
                                    wrapMode: Text.Wrap
                                    textFormat: Text.PlainText
                                }
                            }
                        }
                    }
                }
            }

            // ---- actions ----
            Column {
                objectName: "actionButtons"
                width: parent.width
                spacing: 12

                Rectangle {
                    objectName: "addMomentsButton"
                    visible: page.viewState.selectedCount > 0
                    width: parent.width
                    height: addLabel.implicitHeight + 28
                    radius: 10
                    color: page.building ? Qt.tint(Theme.background, Theme.opacity(Theme.accent, 0.6)) : Theme.accent
                    Row {
                        id: addLabel
                        anchors.centerIn: parent
                        spacing: 6
                        PixelGemView {
                            visible: !page.building
                            anchors.verticalCenter: parent.verticalCenter
                            color: "white"
                            size: 10
                        }
                        SmallSpinner {
                            visible: page.building
                            color: "white"
                            diameter: 12
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            objectName: "addMomentsText"
                            anchors.verticalCenter: parent.verticalCenter
                            text: page.building ? "Building in Resolve..."
                                                : page.viewState.addButtonText(page.viewState.selectedCount)
                            font: Theme.system(14, Font.DemiBold)
                            color: "white"
                        }
                    }
                    PressArea {
                        anchors.fill: parent
                        cornerRadius: Theme.radiusMd
                        onClicked: {
                            // One build at a time.
                            if (page.building)
                                return
                            page.buildAsked = true
                            page.rebuild(Array.from(page.viewState.selectedMoments))
                        }
                    }
                }
                Text {
                    objectName: "buildStatusLine"
                    visible: page.showsOutcome
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: page.showsOutcome ? page.buildResult : ""
                    textFormat: Text.PlainText
                    font: Theme.mono(12)
                    // A timeline that lacks part of the story is marked as a failed build is.
                    color: page.showsOutcome && page.buildKind !== ModelEnums.BuildKind.done ? Theme.accent : Theme.success
                }
                Text {
                    objectName: "startOverButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Audit another timeline"
                    font: Theme.system(13)
                    color: Theme.textMuted
                    PressArea {
                        anchors.fill: parent
                        cornerRadius: 2
                        onClicked: page.startOver()
                    }
                }
            }

            Item { width: 1; height: 10 }
        }
    }
}
