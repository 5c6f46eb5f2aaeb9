/*
 * Registers every widget type and design with the QML engine under the Ziruduz 1.0 module. Each
 * design name is first linked to its component with register_component, and its C++ base type,
 * where it has one, is then exposed as a QML type with a Base suffix.
 */
#include "designs.h"

#include <QtQml/QQmlEngine>

#include "component_registry.h"
#include "connector.h"
#include "node_list.h"
#include "node_model.h"
#include "panel.h"
#include "port_list.h"
#include "toggle_button.h"
#include "ui.h"

namespace ziruduz {

namespace {
// Module URI shared by every registration here, always at version 1.0.
constexpr const char *kUri = "Ziruduz";
}

void register_designs()
{
    // The design namespace of the theme comes first: every design below
    // reads its constants.
    register_component("Dvk", "ziruduz::panel");
    // The factory creates the Panel that serves as the Dvk singleton.
    qmlRegisterSingletonType<dvk::Panel>(
        kUri, 1, 0, "Dvk", [](QQmlEngine *, QJSEngine *) -> QObject * { return new dvk::Panel; });

    register_component("PortList", "ziruduz::port_list");
    qmlRegisterType<PortList>(kUri, 1, 0, "PortListBase");

    register_component("Connector", "ziruduz::connector");
    qmlRegisterType<Connector>(kUri, 1, 0, "ConnectorBase");

    // The theme's styles are designs only (QML files of the module).
    register_component("Panel", "ziruduz::panel");

    register_component("NodeList", "ziruduz::node_list");
    qmlRegisterType<NodeList>(kUri, 1, 0, "NodeListBase");
    // QML may use the AppContext instance the application hands it, but cannot create one.
    qmlRegisterUncreatableType<AppContext>(kUri, 1, 0, "AppContext",
                                           QStringLiteral("made by the application"));

    register_component("Ui", "ziruduz::ui");
    qmlRegisterType<Ui>(kUri, 1, 0, "UiBase");

    register_component("ToggleButton", "ziruduz::toggle_button");
    qmlRegisterType<ToggleButton>(kUri, 1, 0, "ToggleButtonBase");

    // The application design has no C++ base type and is registered as a component only.
    register_component("App", "ziruduz::app");
}

} // namespace ziruduz
