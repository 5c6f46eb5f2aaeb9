// Registration of every widget type and design with the QML engine.
#pragma once

namespace ziruduz {

// Links the theme singleton `Dvk`, then registers the port list, the
// connector, the theme, the node list, the template widget, the switch and
// last the application design. Call once per process, before any design
// is loaded.
void register_designs();

} // namespace ziruduz
