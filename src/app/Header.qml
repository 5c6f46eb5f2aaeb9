import QtQuick
import Ziruduz

// "Remote Nodes" above the cards.
Item {
    id: header
    width: parent ? parent.width : 0
    implicitHeight: 30 + title.implicitHeight + 1
    Row {
        x: 1; y: 30
        width: header.width - 2
        Text {
            id: title
            text: "Remote Nodes"
            textFormat: Text.PlainText
            font.family: Dvk.h2_text_bold.family
            font.bold: true
            font.pointSize: 16
            color: Dvk.color_up_5
        }
    }
}
