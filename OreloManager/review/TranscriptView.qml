pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OreloManager

// "The Echo": the run's whole transcript as timed lines, with a search that narrows the list and
// marks every occurrence. A line's time plays that passage.
ColumnLayout {
    id: root
    objectName: "transcriptView"

    required property ReviewViewModel review
    // The search text belongs to the page, so it survives switching tabs.
    property string search: ""

    // The transcript model filters itself, in place, by the page's search.
    Binding {
        target: root.review.transcript
        property: "search"
        value: root.search
    }

    spacing: 0

    Rectangle {
        Layout.fillWidth: true
        Layout.leftMargin: 28
        Layout.rightMargin: 28
        Layout.bottomMargin: 8
        implicitHeight: searchRow.implicitHeight + 20
        radius: 8
        color: Theme.muted
        RowLayout {
            id: searchRow
            anchors.fill: parent
            anchors.margins: 10
            spacing: 8
            Icon { name: "magnifyingglass"; size: 12; color: Theme.textMuted }
            TextField {
                id: field
                objectName: "transcriptSearchField"
                Layout.fillWidth: true
                placeholderText: "Search transcript\u2026"
                placeholderTextColor: Theme.opacity(Theme.textMuted, 0.6)
                text: root.search
                onTextEdited: root.search = text
                font.family: Theme.sansFamily
                font.pixelSize: 13
                color: Theme.foreground
                // A text field shows its focus by a ring, not only by its caret.
                background: FocusRing { shown: field.activeFocus; cornerRadius: 4 }
                padding: 0
            }
            Icon {
                objectName: "clearSearchButton"
                visible: root.search !== ""
                name: "xmark.circle.fill"
                size: 12
                color: Theme.textMuted
                PressArea {
                    anchors.fill: parent
                    cornerRadius: width / 2
                    onClicked: root.search = ""
                }
            }
        }
    }

    Text {
        objectName: "matchCount"
        visible: root.search !== ""
        Layout.fillWidth: true
        Layout.leftMargin: 28
        Layout.rightMargin: 28
        Layout.bottomMargin: 4
        text: ReviewText.matchCount(root.review.transcript.count)
        font.family: Theme.sansFamily
        font.pixelSize: 11
        color: Theme.textMuted
    }

    ListView {
        id: lines
        objectName: "transcriptLines"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        spacing: 2
        topMargin: 8
        bottomMargin: 8
        model: root.review.transcript
        ScrollBar.vertical: ScrollBar {}
        delegate: Item {
            id: row
            required property var record
            required property int index
            objectName: "transcriptRow" + index
            width: lines.width
            implicitHeight: Math.max(timeText.implicitHeight, lineText.implicitHeight) + 12
            height: implicitHeight

            Text {
                id: timeText
                objectName: "transcriptTime"
                x: 28 + 8
                y: 6
                width: 50
                horizontalAlignment: Text.AlignRight
                text: ReviewText.minutesText(row.record.start)
                font.family: Theme.monoFamily
                font.pixelSize: 11
                font.weight: Font.Medium
                color: Theme.accent
                PressArea {
                    anchors.fill: parent
                    cornerRadius: 2
                    onClicked: root.review.playTranscriptSegment(row.record.start, row.record.end)
                }
            }
            Text {
                id: lineText
                objectName: "transcriptText"
                x: timeText.x + timeText.width + 10
                y: 6
                width: row.width - x - 28 - 8
                wrapMode: Text.Wrap
                font.family: Theme.sansFamily
                font.pixelSize: 13
                // Plain text, or styled text whose every run was escaped from the line.
                textFormat: root.search === "" ? Text.PlainText : Text.StyledText
                color: Theme.opacity(Theme.foreground, 0.85)
                text: root.search === "" ? row.record.text
                                         : ReviewText.highlightedText(row.record.text, root.search,
                                                                      Theme.opacity(Theme.foreground, 0.85), Theme.accent)
            }
        }
    }
}
