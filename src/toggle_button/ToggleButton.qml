import QtQuick
import Ziruduz

// The switch: one shader quad plus two state groups. `hover` fades out over
// 0.1 s and snaps on; `open` slides the knob over 0.2 s with a decaying ease,
// key-framed from the far end. `animated` off puts `open` in place at once.
ToggleButtonBase {
    id: root
    width: 70
    height: 40
    property real spacing: 7.5
    property color bg_color: "#FFFFFF"
    property alias draw_bg: draw_bg

    ShaderEffect {
        id: draw_bg
        objectName: "draw_bg"
        anchors.fill: parent
        visible: root.visible
        property size px_size: Qt.size(width, height)
        property real open: 0.0
        property real hover: 0.0
        property color border_color_off: "#AEAEAE"
        property color border_color_on: "#85B001"
        property color switch_color_off: "#AEAEAE"
        property color switch_color_on: "#85B001"
        property color bg_color: root.bg_color
        fragmentShader: "qrc:/qt/qml/Ziruduz/toggle_button/toggle_button.frag.qsb"
    }

    StateGroup {
        id: hover_group
        objectName: "hover"
        state: root.hover_on ? "on" : "off"
        states: [
            State { name: "off"; PropertyChanges { target: draw_bg; hover: 0.0 } },
            State { name: "on"; PropertyChanges { target: draw_bg; hover: 1.0 } }
        ]
        transitions: [
            Transition {
                from: "on"; to: "off"
                NumberAnimation { target: draw_bg; property: "hover"; duration: 100 }
            }
        ]
    }

    StateGroup {
        id: open_group
        objectName: "open"
        state: root.open_on ? "on" : "off"
        states: [
            State { name: "off"; PropertyChanges { target: draw_bg; open: 0.0 } },
            State { name: "on"; PropertyChanges { target: draw_bg; open: 1.0 } }
        ]
        transitions: [
            Transition {
                from: "on"; to: "off"
                enabled: root.animated
                NumberAnimation {
                    target: draw_bg; property: "open"; from: 1.0; to: 0.0; duration: 200
                    easing.type: Easing.BezierSpline
                    easing.bezierCurve: [0.3, 1.0, 0.7, 0.9, 1.0, 1.0]
                }
            },
            Transition {
                from: "off"; to: "on"
                enabled: root.animated
                NumberAnimation {
                    target: draw_bg; property: "open"; from: 0.0; to: 1.0; duration: 200
                    easing.type: Easing.BezierSpline
                    easing.bezierCurve: [0.2, 0.8, 0.6, 1.0, 1.0, 1.0]
                }
            }
        ]
    }
}
