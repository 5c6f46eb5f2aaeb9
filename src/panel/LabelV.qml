import QtQuick
import Ziruduz

// Value text of a card and the text of a port row.
Text {
    // Rc values and port texts as written: markup in them is shown, never
    // styled or fetched.
    textFormat: Text.PlainText
    font: Dvk.h2_text_bold
    color: Dvk.color_down_5
}
