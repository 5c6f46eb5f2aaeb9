import QtQuick
import Ziruduz

// The window's content: header, divider and the node list, over a purple
// gradient inside a light purple border.
Item {
    id: body
    width: 400
    property alias node_list: node_list
    property alias draw_bg: draw_bg

    ShaderEffect {
        id: draw_bg
        anchors.fill: parent
        property size px_size: Qt.size(width, height)
        property color border_color: "#AE7AE2"
        property real border_width: 2.0
        property real radius: 2.5
        fragmentShader: "qrc:/qt/qml/Ziruduz/app/body.frag.qsb"
    }
    Column {
        id: column
        x: 10; y: 10
        width: body.width - 20
        height: body.height - 20
        spacing: 10
        Header { id: header; width: column.width }
        Divider { id: divider; width: column.width }
        NodeList {
            id: node_list
            objectName: "node_list"
            width: column.width
            height: Math.max(0, column.height - header.height - divider.height - 2 * column.spacing)
        }
    }
}
