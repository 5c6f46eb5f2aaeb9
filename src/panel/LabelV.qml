import QtQuick
import Ziruduz

// Value text of a card and the text of a port row.
Text {
    font: Dvk.h2_text_bold
    color: Dvk.color_down_5
}
