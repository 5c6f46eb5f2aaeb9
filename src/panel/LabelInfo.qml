import QtQuick
import Ziruduz

// A key over its value.
Column {
    property alias key_text: key.text
    property alias value_text: value.text
    // Aligns both texts to the right edge instead of the left.
    property bool align_right: false
    spacing: 2
    LabelTip {
        id: key; objectName: "key"; text: ""
        anchors.right: parent.align_right ? parent.right : undefined
    }
    LabelV {
        id: value; objectName: "value"; text: ""
        anchors.right: parent.align_right ? parent.right : undefined
    }
}
