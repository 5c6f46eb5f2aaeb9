import QtQuick
import Ziruduz

// One node card: the node's settings, its port area behind a fold button,
// and its switch.
DvkPanel {
    id: card
    objectName: "Node"
    // Set by the list; the card's position is its item id.
    property NodeListBase widget
    readonly property int item_id: index

    Item {
        objectName: "node_first"
        width: parent.width
        height: 10 + 40
        LabelInfo {
            objectName: "spoof_user"
            x: 10; y: 10
            key_text: "Spoof User"
            value_text: model.spoof_user
        }
        LabelInfo {
            objectName: "spa_server"
            anchors.right: parent.right; anchors.rightMargin: 10
            y: 10
            align_right: true
            key_text: "SPA Server"
            value_text: model.spa_server
        }
    }
    Item {
        objectName: "node_second"
        width: parent.width
        height: 40
        LabelInfo {
            objectName: "allow_ip"
            x: 10
            key_text: "Allow IP"
            value_text: model.allow_ip
        }
        LabelInfo {
            objectName: "spa_server_port"
            anchors.right: parent.right; anchors.rightMargin: 10
            align_right: true
            key_text: "SPA Server Port"
            value_text: model.spa_server_port
        }
    }
    Item {
        objectName: "node_three"
        width: parent.width
        height: Math.max(access.implicitHeight, proto.implicitHeight)
        LabelAccess {
            id: access
            objectName: "access"
            x: 10
            key_text: "Access"
            value_text: model.access
            expand_ports.onToggled: (opened) => card.widget.post_action(
                card.item_id, access.expand_ports, "FoldButtonAction", opened ? 1 : 2)
        }
        LabelInfo {
            id: proto
            objectName: "spa_server_proto"
            anchors.right: parent.right; anchors.rightMargin: 10
            align_right: true
            key_text: "SPA Server Proto"
            value_text: model.spa_server_proto
        }
    }
    // The port area with its top margin; it takes no room while hidden.
    Item {
        width: parent.width
        height: check_ports.visible ? check_ports.height + 10 : 0
        Rectangle {
            // Drop shadow.
            x: check_ports.x + 2; y: check_ports.y + 2
            width: check_ports.width; height: check_ports.height
            radius: check_ports.radius
            color: "#40000000"
            visible: check_ports.visible
        }
        Rectangle {
            id: check_ports
            objectName: "check_ports"
            visible: false
            x: 10; y: 10
            width: parent.width - 10
            height: 100
            radius: 4
            border.width: 1.0
            border.color: "#351755"
            color: "#EDDDFF"
            clip: true
            PortList {
                objectName: "port_list"
                anchors.fill: parent
                context: card.widget ? card.widget.context : null
                node_index: card.item_id
                ports: model.ports
            }
        }
    }
    Item {
        objectName: "button"
        width: parent.width
        height: 30 + toggle_button.height + 20
        ToggleButton {
            id: toggle_button
            objectName: "toggle_button"
            x: 10; y: 30
            bg_color: Dvk.color_a_full
            onAction: (kind) => card.widget.post_action(card.item_id, toggle_button,
                                                        "ToggleButtonAction", kind)
        }
    }

    // The node's open state as the model has it; a switch that shows
    // another (its card was built before the node was opened) follows it.
    readonly property bool node_opened: model.opened
    onNode_openedChanged: toggle_button.set_opened(node_opened)

    Component.onCompleted: if (card.widget) card.widget.card_built(card)
}
