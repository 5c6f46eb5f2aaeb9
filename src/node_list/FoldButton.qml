import QtQuick
import Ziruduz

// A small triangle that opens (points down) and closes (points right).
Item {
    id: fold
    // Starts closed.
    property bool open: false
    // Off while a card built again takes its node's fold state: no turn.
    property bool animated: true
    // Emitted after each flip: true when it opened.
    signal toggled(bool opened)
    width: 14
    height: 14

    Canvas {
        id: arrow
        anchors.fill: parent
        rotation: fold.open ? 90 : 0
        Behavior on rotation { enabled: fold.animated; NumberAnimation { duration: 150 } }
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            ctx.fillStyle = mouse.containsMouse ? "#FFFFFF" : "#DDFFFFFF";
            ctx.beginPath();
            ctx.moveTo(width * 0.3, height * 0.2);
            ctx.lineTo(width * 0.8, height * 0.5);
            ctx.lineTo(width * 0.3, height * 0.8);
            ctx.closePath();
            ctx.fill();
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onContainsMouseChanged: arrow.requestPaint()
        onClicked: {
            fold.open = !fold.open;
            fold.toggled(fold.open);
        }
    }
}
