import QtQuick
import Ziruduz

// One port: its "tcp/22" text and exactly one of the four state icons.
Item {
    id: row
    objectName: "Row"
    property PortListBase widget
    property string port_text: "Port"
    // PortState: 0 Silent, 1 Connecting, 2 Connected, 3 Disconnected.
    property int port_state: 0
    readonly property int item_id: index
    height: 50

    Item {
        x: 10
        width: parent.width - 10
        height: parent.height - divider.height
        LabelV {
            objectName: "port"
            anchors.verticalCenter: parent.verticalCenter
            text: row.port_text
        }
        Row {
            anchors.right: parent.right; anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            ConnectedIcon {
                id: state_connected
                objectName: "state_connected"
                visible: row.port_state === 2
                onClicked: row.widget.post_click(row.item_id, state_connected)
            }
            DisconnectedIcon {
                id: state_disconnected
                objectName: "state_disconnected"
                visible: row.port_state === 3
                onClicked: row.widget.post_click(row.item_id, state_disconnected)
            }
            SilentIcon {
                id: state_silent
                objectName: "state_silent"
                visible: row.port_state === 0
                onClicked: row.widget.post_click(row.item_id, state_silent)
            }
            ConnectingIcon {
                id: state_connecting
                objectName: "state_connecting"
                visible: row.port_state === 1
                onClicked: row.widget.post_click(row.item_id, state_connecting)
            }
        }
    }
    Divider {
        id: divider
        anchors.bottom: parent.bottom
        width: row.width
    }
}
