import QtQuick
import OreloManager
import QtQuick.Shapes
import "RoundedPath.js" as RoundedPath

// A rounded outline drawn inside its edge as 8-point dashes with 4-point gaps.
Shape {
    id: outline

    property real radius: 0
    property real lineWidth: 1
    property color color: Theme.border

    layer.enabled: true
    layer.samples: 4

    ShapePath {
        strokeWidth: outline.lineWidth
        strokeColor: outline.color
        fillColor: "transparent"
        strokeStyle: ShapePath.DashLine
        // Dash lengths count in line widths.
        dashPattern: [8 / outline.lineWidth, 4 / outline.lineWidth]
        PathSvg {
            path: RoundedPath.roundedRect(outline.lineWidth / 2, outline.lineWidth / 2,
                                          outline.width - outline.lineWidth, outline.height - outline.lineWidth,
                                          outline.radius - outline.lineWidth / 2)
        }
    }
}
