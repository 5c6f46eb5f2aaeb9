import QtQuick
import Ziruduz

// The node card: children stacked top to bottom inside an 8 px padding, over
// a dithered vertical gradient with a thin darkening border.
Item {
    id: panel
    default property alias content: column.data
    property alias draw_bg: draw_bg
    width: parent ? parent.width : 0
    implicitHeight: column.implicitHeight + 2 * Dvk.spacing_2

    ShaderEffect {
        id: draw_bg
        anchors.fill: parent
        property size px_size: Qt.size(width, height)
        property color color_top: Dvk.color_up_3
        property color color_bottom: Dvk.color_up_1
        property color border_color_1: "#666666"
        property color border_color_2: "#444444"
        property color border_color_3: "#3A3A3A"
        property real radius: 2.5
        property real border_width: 1.0
        property real inset: 1.0
        property real dither: 1.0
        fragmentShader: "qrc:/qt/qml/Ziruduz/panel/shaders/dvk_panel.frag.qsb"
    }
    Column {
        id: column
        x: Dvk.spacing_2
        y: Dvk.spacing_2
        width: panel.width - 2 * Dvk.spacing_2
    }
}
