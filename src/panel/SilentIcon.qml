import QtQuick
import Ziruduz

// No probe yet: grey disc, light red cross.
StateIcon {
    disc_color: "#000000"
    cross_color: "#FF0000"
    gray: 1
}
