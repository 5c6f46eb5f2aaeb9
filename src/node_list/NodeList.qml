import QtQuick
import Ziruduz

// A scrolling list of node cards, one per node of the model.
NodeListBase {
    id: node_list_widget
    ListView {
        id: list
        objectName: "node_list"
        anchors.fill: parent
        clip: true
        spacing: 10
        boundsBehavior: Flickable.StopAtBounds
        model: node_list_widget.model
        delegate: Node {
            width: list.width
            widget: node_list_widget
        }
    }
}
