import QtQuick
import Ziruduz

// A text button on a transparent background whose text lights up on hover
// and darkens while pressed.
Item {
    id: button
    signal clicked()
    property alias text: label.text
    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight
    Text {
        id: label
        textFormat: Text.PlainText
        text: ""
        font.pointSize: 11
        color: mouse.pressed ? Dvk.color_brand_dark
             : mouse.containsMouse ? Dvk.color_brand : Dvk.color_text_light
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
}
