import QtQuick
import Ziruduz

// The access caption over a fold button and the access text.
Column {
    id: access
    property alias key_text: key.text
    property alias value_text: value_label.text
    property alias expand_ports: expand_ports
    spacing: 2
    LabelTip { id: key; objectName: "key"; height: 20; text: "" }
    Row {
        objectName: "value"
        spacing: 2
        FoldButton { id: expand_ports; objectName: "expand_ports"; anchors.verticalCenter: parent.verticalCenter }
        LabelV { id: value_label; objectName: "value"; text: "" }
    }
}
