import QtQuick
import Ziruduz

// The template design. It states its colour itself, without the theme.
UiBase {
    id: ui
    root: content
    width: parent ? parent.width : 0
    height: 2
    Item {
        id: content
        anchors.fill: parent
        Text {
            anchors.centerIn: parent
            text: "Hello world!"
            textFormat: Text.PlainText
            font.pointSize: 12
            color: "#66FFFFFF" // white at alpha 0x66
        }
    }
}
