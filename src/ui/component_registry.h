// Registration of the widget types with the QML engine, each at most once.
#pragma once

namespace ziruduz {

// Records `type_name` of `module_name`. A second registration of the same
// type ends the program: "Component already registered <type> <module>".
void register_component(const char *type_name, const char *module_name);
bool component_registered(const char *type_name);

} // namespace ziruduz
