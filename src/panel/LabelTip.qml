import QtQuick
import Ziruduz

// Key text of a card.
Text {
    font: Dvk.h2_text_bold
    color: Dvk.color_up_full
}
