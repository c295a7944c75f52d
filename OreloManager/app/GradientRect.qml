import QtQuick
import OreloManager
import QtQuick.Shapes
import "RoundedPath.js" as RoundedPath

// A rounded rectangle filled with a Theme gradient (linear or radial, any direction). With a
// strokeWidth above 0 only a ring of that width along the edge is filled: a gradient outline.
Shape {
    id: root

    property var gradient: null
    property real radius: 0
    property real strokeWidth: 0

    readonly property bool radial: !!gradient && gradient.kind === "radial"

    function stopAt(i) {
        if (!gradient || !gradient.stops || gradient.stops.length <= i)
            return { position: i, color: "transparent" }
        return gradient.stops[i]
    }
    function unit(name, fallback) {
        return gradient && name in gradient ? gradient[name] : fallback
    }

    // The layer's multisampling smooths the edges where the scene graph draws triangles. The
    // software renderer paints the path with antialiasing itself, and a layer there only paints
    // it twice: into a pixmap the size of the shape, made again whenever the shape changes.
    layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
    layer.samples: 4

    ClipCull {
        id: cull
        target: root
        enabled: root.GraphicsInfo.api === GraphicsInfo.Software
    }

    ShapePath {
        strokeWidth: -1
        strokeColor: "transparent"
        fillRule: ShapePath.OddEvenFill
        fillGradient: root.radial ? radialFill : linearFill
        PathSvg {
            path: cull.outside ? ""
                  : RoundedPath.roundedRect(0, 0, root.width, root.height, root.radius)
                  + (root.strokeWidth > 0
                     ? RoundedPath.roundedRect(root.strokeWidth, root.strokeWidth, root.width - 2 * root.strokeWidth,
                                               root.height - 2 * root.strokeWidth, root.radius - root.strokeWidth)
                     : "")
        }
    }

    LinearGradient {
        id: linearFill
        x1: root.unit("start", Qt.point(0, 0)).x * root.width
        y1: root.unit("start", Qt.point(0, 0)).y * root.height
        x2: root.unit("end", Qt.point(1, 1)).x * root.width
        y2: root.unit("end", Qt.point(1, 1)).y * root.height
        GradientStop { position: root.stopAt(0).position; color: root.stopAt(0).color }
        GradientStop { position: root.stopAt(1).position; color: root.stopAt(1).color }
    }
    RadialGradient {
        id: radialFill
        centerX: root.unit("center", Qt.point(0.5, 0.5)).x * root.width
        centerY: root.unit("center", Qt.point(0.5, 0.5)).y * root.height
        centerRadius: root.unit("endRadius", 0)
        focalX: centerX
        focalY: centerY
        focalRadius: root.unit("startRadius", 0)
        GradientStop { position: root.stopAt(0).position; color: root.stopAt(0).color }
        GradientStop { position: root.stopAt(1).position; color: root.stopAt(1).color }
    }
}
