import QtQuick
import Ziruduz

// A 24 x 24 button drawn as a disc with a diagonal cross. Hover and press are
// tracked like any button's, but the drawing does not use them.
Item {
    id: icon
    signal clicked()
    property color disc_color: Qt.rgba(0.1, 0.1, 0.1, 1.0)
    property color cross_color: "#FFFFFF"
    property real gray: 0
    readonly property bool hovered: mouse.containsMouse
    readonly property bool pressed: mouse.pressed
    property alias draw_bg: draw_bg
    width: 24
    height: 24

    ShaderEffect {
        id: draw_bg
        anchors.fill: parent
        property size px_size: Qt.size(width, height)
        property color disc_color: icon.disc_color
        property color cross_color: icon.cross_color
        property real gray: icon.gray
        fragmentShader: "qrc:/qt/qml/Ziruduz/panel/shaders/state_icon.frag.qsb"
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: icon.clicked()
    }
}
