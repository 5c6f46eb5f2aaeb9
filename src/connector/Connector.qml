import QtQuick
import Ziruduz

// Three dots on one sine wave; the clock runs only while animating and shown.
ConnectorBase {
    id: root
    width: 24
    height: 12
    visible: false
    property alias draw_bg: draw_bg
    // Frame time; the whole pattern repeats every 2 pi / freq.
    property real time

    NumberAnimation on time {
        from: 0
        to: 2 * Math.PI / 5.0
        duration: 2000 * Math.PI / 5.0
        loops: Animation.Infinite
        running: root.animating && root.visible
    }
    ShaderEffect {
        id: draw_bg
        anchors.fill: parent
        property size px_size: Qt.size(width, height)
        property real time: root.time
        property color color: "#FF0000"
        property real freq: 5.0
        property real phase_offset: 102.0
        property real dot_radius: 1.5
        fragmentShader: "qrc:/qt/qml/Ziruduz/connector/connector.frag.qsb"
    }
}
