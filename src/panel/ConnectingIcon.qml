import QtQuick
import Ziruduz

// Probe queued or running: a spinner driven by the drawing clock. The clock
// only runs while the icon can be seen, so a hidden window costs nothing.
Item {
    id: icon
    signal clicked()
    readonly property bool hovered: mouse.containsMouse
    readonly property bool pressed: mouse.pressed
    property alias draw_bg: draw_bg
    // Drawing time in seconds; one full turn of the band takes 2 pi / 3 s.
    property real time
    // Whether the clock runs at all (a still picture when false).
    property bool spinning: true
    width: 24
    height: 24

    NumberAnimation on time {
        from: 0
        to: 2 * Math.PI / 3
        duration: 2000 * Math.PI / 3
        loops: Animation.Infinite
        running: icon.spinning && icon.visible && icon.Window.window !== null && icon.Window.window.visible
    }
    ShaderEffect {
        id: draw_bg
        anchors.fill: parent
        property size px_size: Qt.size(width, height)
        property real time: icon.time
        fragmentShader: "qrc:/qt/qml/Ziruduz/panel/shaders/connecting_icon.frag.qsb"
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: icon.clicked()
    }
}
