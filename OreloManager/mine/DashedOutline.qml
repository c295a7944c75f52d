import QtQuick
import OreloManager
import QtQuick.Shapes

// A rounded outline drawn inside its edge as 8-point dashes with 4-point gaps.
Shape {
    id: outline

    property real radius: 0
    property real lineWidth: 1
    property color color: Theme.border

    function roundedRect(x, y, w, h, r) {
        if (w <= 0 || h <= 0)
            return ""
        r = Math.max(0, Math.min(r, w / 2, h / 2))
        return "M " + (x + r) + " " + y
            + " L " + (x + w - r) + " " + y
            + " A " + r + " " + r + " 0 0 1 " + (x + w) + " " + (y + r)
            + " L " + (x + w) + " " + (y + h - r)
            + " A " + r + " " + r + " 0 0 1 " + (x + w - r) + " " + (y + h)
            + " L " + (x + r) + " " + (y + h)
            + " A " + r + " " + r + " 0 0 1 " + x + " " + (y + h - r)
            + " L " + x + " " + (y + r)
            + " A " + r + " " + r + " 0 0 1 " + (x + r) + " " + y + " Z"
    }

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
            path: outline.roundedRect(outline.lineWidth / 2, outline.lineWidth / 2, outline.width - outline.lineWidth,
                                      outline.height - outline.lineWidth, outline.radius - outline.lineWidth / 2)
        }
    }
}
