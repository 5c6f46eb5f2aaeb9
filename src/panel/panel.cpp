/*
 * Builds the bold theme font at the FONT_SIZE_H2 point size.
 */
#include "panel.h"

namespace dvk {

QFont H2_TEXT_BOLD()
{
    QFont font;
    font.setPointSizeF(FONT_SIZE_H2);
    font.setBold(true);
    return font;
}

} // namespace dvk
