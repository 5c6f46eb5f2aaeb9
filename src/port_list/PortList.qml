import QtQuick
import Ziruduz

// The rows of one node's ports.
PortListBase {
    id: port_list_widget
    // The node's ports: {text, state} per row.
    property var ports: []
    ListView {
        id: rows
        objectName: "port_list"
        anchors.fill: parent
        interactive: false
        model: port_list_widget.ports
        delegate: PortRow {
            width: rows.width
            widget: port_list_widget
            port_text: modelData.text
            port_state: modelData.state
        }
    }
}
