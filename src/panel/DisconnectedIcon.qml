import QtQuick
import Ziruduz

// Not reachable: black disc, red cross.
StateIcon {
    disc_color: "#000000"
    cross_color: "#FF0000"
    gray: 0
}
