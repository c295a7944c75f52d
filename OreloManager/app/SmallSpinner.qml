import QtQuick
import OreloManager
import QtQuick.Shapes

// The small indeterminate progress indicator: a three-quarter ring turning without end.
Item {
    id: root

    property color color: Theme.foreground
    property real diameter: 14
    property bool running: visible

    implicitWidth: diameter
    implicitHeight: diameter

    Shape {
        id: ring
        anchors.fill: parent
        layer.enabled: true
        layer.samples: 4
        ShapePath {
            strokeColor: root.color
            strokeWidth: Math.max(1.5, root.diameter / 8)
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: root.diameter / 2
                centerY: root.diameter / 2
                radiusX: root.diameter / 2 - Math.max(1.5, root.diameter / 8)
                radiusY: radiusX
                startAngle: 0
                sweepAngle: 270
            }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: root.running
        }
    }
}
