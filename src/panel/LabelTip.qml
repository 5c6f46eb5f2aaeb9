import QtQuick
import Ziruduz

// Key text of a card.
Text {
    // Shown as written, whatever a caller puts in it.
    textFormat: Text.PlainText
    font: Dvk.h2_text_bold
    color: Dvk.color_up_full
}
