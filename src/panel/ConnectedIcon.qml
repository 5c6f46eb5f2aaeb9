import QtQuick
import Ziruduz

// Reachable: green disc with a white check mark.
StateIcon {
    draw_bg.fragmentShader: "qrc:/qt/qml/Ziruduz/panel/shaders/connected_icon.frag.qsb"
}
