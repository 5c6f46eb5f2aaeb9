import QtQuick
import Ziruduz

// The one window of the program.
Window {
    id: main_window
    objectName: "main_window"
    width: 400
    height: 550
    minimumWidth: 400
    maximumWidth: 400
    minimumHeight: 550
    maximumHeight: 550
    title: "Ziruduz"
    color: "#30124F"
    visible: true

    Body {
        id: body
        objectName: "body"
        height: main_window.height
    }
}
