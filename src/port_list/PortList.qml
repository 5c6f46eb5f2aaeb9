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
        // The row count, not the array: every new state brings a new array,
        // and a new model would rebuild every row with its four shaders; a
        // count that stays leaves the rows and only rebinds their state.
        model: port_list_widget.ports.length
        delegate: PortRow {
            width: rows.width
            widget: port_list_widget
            port_text: port_list_widget.ports[index] ? port_list_widget.ports[index].text : ""
            port_state: port_list_widget.ports[index] ? port_list_widget.ports[index].state : 0
        }
    }
}
