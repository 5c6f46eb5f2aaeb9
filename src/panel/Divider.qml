import QtQuick
import Ziruduz

// Two 1 px lines: dark over light. Exactly 2 px high.
Column {
    id: divider
    width: parent ? parent.width : 0
    spacing: 0
    Rectangle { width: divider.width; height: 1; color: Dvk.color_divider }
    Rectangle { width: divider.width; height: 1; color: Dvk.color_up_4 }
}
