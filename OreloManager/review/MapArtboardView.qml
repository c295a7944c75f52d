pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Shapes
import OreloManager

// The story as a map: one dashed cavern per chapter laid out in a grid over a dot grid, and a
// tilted card per segment that the editor can drag anywhere. Pan and zoom act on the clusters
// and cards; none of this state is stored.
Item {
    id: root
    objectName: "mapArtboard"

    // The page's state: its segments model, colours and playback.
    required property ReviewViewModel review
    property var playingSegment: undefined

    signal play(int segmentId)
    signal remove(int position)

    readonly property alias map: mapState
    clip: true

    MapArtboardModel { id: mapState }

    function colorFor(chapter) {
        const gem = root.review.chapterGem(chapter)
        return gem < 0 ? Theme.textMuted : Theme.chapterGems[gem]
    }

    // Cards are laid out once the map knows its size.
    function layOut() {
        if (width > 0 && height > 0)
            mapState.initializePositions(root.review.segments.values(), width, height)
    }
    onWidthChanged: layOut()
    onHeightChanged: layOut()
    Component.onCompleted: layOut()

    // Every redraw takes the groups from the current order.
    property var groups: review.mapGroups()
    Connections {
        target: root.review
        function onStoryChanged() { root.groups = root.review.mapGroups() }
    }

    Canvas {
        id: dotGrid
        objectName: "dotGrid"
        anchors.fill: parent
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.fillStyle = Theme.opacity(Theme.border, 0.15)
            for (let y = 0; y < height; y += 24) {
                for (let x = 0; x < width; x += 24) {
                    ctx.beginPath()
                    ctx.arc(x, y, 0.75, 0, 2 * Math.PI)
                    ctx.fill()
                }
            }
        }
    }

    Item {
        id: artboard
        objectName: "artboardLayer"
        width: root.width
        height: root.height
        transform: [
            Scale {
                origin.x: root.width / 2
                origin.y: root.height / 2
                xScale: mapState.artboardScale
                yScale: mapState.artboardScale
            },
            Translate { x: mapState.artboardOffset.x; y: mapState.artboardOffset.y }
        ]

        Repeater {
            model: root.groups
            delegate: Item {
                id: cluster
                required property var modelData
                required property int index
                readonly property var geometry: mapState.cluster(index, root.groups.length,
                                                                         modelData.members.length, root.width)
                readonly property color tint: root.colorFor(modelData.name)
                objectName: "cluster" + index
                // A rounded rectangle of radius 24 as a path, so the outline can be dashed.
                readonly property string outline: {
                    const w = width, h = height, r = Math.min(24, w / 2, h / 2)
                    return "M " + r + " 0 L " + (w - r) + " 0 A " + r + " " + r + " 0 0 1 " + w + " " + r
                         + " L " + w + " " + (h - r) + " A " + r + " " + r + " 0 0 1 " + (w - r) + " " + h
                         + " L " + r + " " + h + " A " + r + " " + r + " 0 0 1 0 " + (h - r)
                         + " L 0 " + r + " A " + r + " " + r + " 0 0 1 " + r + " 0 Z"
                }
                x: geometry.x - geometry.width / 2
                y: geometry.y - geometry.height / 2
                width: geometry.width
                height: geometry.height

                Shape {
                    id: clusterShape
                    anchors.fill: parent
                    ClipCull {
                        id: clusterCull
                        target: clusterShape
                        enabled: clusterShape.GraphicsInfo.api === GraphicsInfo.Software
                    }
                    ShapePath {
                        strokeColor: Theme.opacity(cluster.tint, 0.15)
                        strokeWidth: 1
                        strokeStyle: ShapePath.DashLine
                        dashPattern: [6, 4]
                        fillColor: Theme.opacity(cluster.tint, 0.02)
                        PathSvg { path: clusterCull.outside ? "" : cluster.outline }
                    }
                }
                Row {
                    objectName: "clusterLabel"
                    spacing: 6
                    x: (parent.width - width) / 2
                    y: 10 - height / 2
                    PixelGemView { anchors.verticalCenter: parent.verticalCenter; color: cluster.tint; size: 12 }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: cluster.modelData.name
                        textFormat: Text.PlainText
                        font.family: Theme.serifFamily
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        color: cluster.tint
                    }
                }
                // A drag on a cavern pans the artboard by 0.3 × its total translation at every change.
                DragHandler {
                    target: null
                    onCentroidChanged: {
                        if (active)
                            mapState.panChanged(centroid.scenePosition.x - centroid.scenePressPosition.x,
                                                centroid.scenePosition.y - centroid.scenePressPosition.y)
                    }
                }
                PinchHandler {
                    target: null
                    onActiveScaleChanged: if (active) mapState.pinchChanged(activeScale)
                }
            }
        }

        Repeater {
            id: cards
            model: root.review.segments
            delegate: MapSegmentCard {
                id: card
                required property var record
                segment: record
                objectName: "mapCard" + index
                chapterColor: root.colorFor(record.chapter)
                isPlaying: root.playingSegment === record.index
                readonly property point centre: (mapState.positionsRevision, mapState.positionOf(record.index))
                x: centre.x - width / 2
                y: centre.y - height / 2
                // Cards may lie over each other: the one the keyboard is on comes to the top, so
                // its focused button is never hidden under a neighbour.
                z: keyboardInside ? 1 : 0
                onPlay: root.play(record.index)
                onRemove: {
                    // Removed from the keyboard: the card that takes its place, or the last one,
                    // takes the focus, instead of letting it fall out of the page.
                    const byKeyboard = keyboardInside
                    const at = index
                    root.remove(at)
                    if (byKeyboard && cards.count > 0)
                        cards.itemAt(Math.min(at, cards.count - 1)).focusTrash()
                }

                DragHandler {
                    target: null
                    onCentroidChanged: {
                        if (!active)
                            return
                        const p = artboard.mapFromItem(null, centroid.scenePosition.x, centroid.scenePosition.y)
                        mapState.moveCard(card.record.index, p.x, p.y)
                    }
                }
            }
        }
    }
}
