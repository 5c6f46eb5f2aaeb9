# The Qt Quick user interface: the widgets (each a C++ class with its QML
# design and shaders beside it), the application shell and the `ziruduz`
# program. Included after core.cmake, whose `ziruduz_core` it builds on.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Qml Quick Widgets ShaderTools Test QuickTest)

# Without this the QML tooling writes the module next to the sources' build
# folder and warns; the global runtime output directory stays untouched.
set(QT_QML_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/qml)

set(ZIRUDUZ_UI_DIR ${CMAKE_CURRENT_LIST_DIR})

qt_add_library(ziruduz_ui STATIC
  ${ZIRUDUZ_UI_DIR}/ui/widget_action.h
  ${ZIRUDUZ_UI_DIR}/ui/widget_lookup.h
  ${ZIRUDUZ_UI_DIR}/ui/widget_lookup.cpp
  ${ZIRUDUZ_UI_DIR}/ui/component_registry.h
  ${ZIRUDUZ_UI_DIR}/ui/component_registry.cpp
  ${ZIRUDUZ_UI_DIR}/ui/ui.h
  ${ZIRUDUZ_UI_DIR}/ui/ui.cpp
  ${ZIRUDUZ_UI_DIR}/panel/panel.h
  ${ZIRUDUZ_UI_DIR}/panel/panel.cpp
  ${ZIRUDUZ_UI_DIR}/toggle_button/toggle_button.h
  ${ZIRUDUZ_UI_DIR}/toggle_button/toggle_button.cpp
  ${ZIRUDUZ_UI_DIR}/connector/connector.h
  ${ZIRUDUZ_UI_DIR}/connector/connector.cpp
  ${ZIRUDUZ_UI_DIR}/port_list/port_list.h
  ${ZIRUDUZ_UI_DIR}/port_list/port_list.cpp
  ${ZIRUDUZ_UI_DIR}/node_list/node_model.h
  ${ZIRUDUZ_UI_DIR}/node_list/node_model.cpp
  ${ZIRUDUZ_UI_DIR}/node_list/node_list.h
  ${ZIRUDUZ_UI_DIR}/node_list/node_list.cpp
  ${ZIRUDUZ_UI_DIR}/app/app.h
  ${ZIRUDUZ_UI_DIR}/app/app.cpp
  ${ZIRUDUZ_UI_DIR}/app/designs.h
  ${ZIRUDUZ_UI_DIR}/app/designs.cpp
  ${ZIRUDUZ_UI_DIR}/app/resource_dir.h
  ${ZIRUDUZ_UI_DIR}/app/resource_dir.cpp
)
set_target_properties(ziruduz_ui PROPERTIES AUTOMOC ON)
target_include_directories(ziruduz_ui PUBLIC
  ${ZIRUDUZ_UI_DIR}/ui ${ZIRUDUZ_UI_DIR}/panel ${ZIRUDUZ_UI_DIR}/toggle_button
  ${ZIRUDUZ_UI_DIR}/connector ${ZIRUDUZ_UI_DIR}/port_list ${ZIRUDUZ_UI_DIR}/node_list
  ${ZIRUDUZ_UI_DIR}/app)
target_link_libraries(ziruduz_ui PUBLIC
  ziruduz_core Qt6::Core Qt6::Gui Qt6::Qml Qt6::Quick Qt6::Widgets)
# Log lines carry their source file and line in every build type.
target_compile_definitions(ziruduz_ui PUBLIC QT_MESSAGELOGCONTEXT)
# ... named relative to the tree (src/app/app.cpp), not by the build path.
if(NOT MSVC)
  target_compile_options(ziruduz_ui PRIVATE "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
endif()
# A build-tree run reads the source tree's resources; the installed program
# (recognised by the directory it runs from, or by the resources beside it
# when installed under another prefix) reads the installed copy.
file(RELATIVE_PATH ZIRUDUZ_BIN_TO_RESOURCES
  "${CMAKE_INSTALL_FULL_BINDIR}" "${ZIRUDUZ_INSTALLED_RESOURCE_DIR}")
target_compile_definitions(ziruduz_ui PRIVATE
  ZIRUDUZ_BIN_TO_RESOURCES="${ZIRUDUZ_BIN_TO_RESOURCES}"
  ZIRUDUZ_BUILD_TREE_RESOURCE_DIR="${PROJECT_SOURCE_DIR}/resources"
  ZIRUDUZ_INSTALLED_RESOURCE_DIR="${ZIRUDUZ_INSTALLED_RESOURCE_DIR}"
  ZIRUDUZ_INSTALLED_BIN_DIR="${CMAKE_INSTALL_FULL_BINDIR}")

# One QML module holds every design; the C++ widget types are registered by
# hand at start-up (designs.cpp), in a fixed order.
qt_add_qml_module(ziruduz_ui
  URI Ziruduz
  VERSION 1.0
  RESOURCE_PREFIX /qt/qml
  NO_PLUGIN_OPTIONAL
  QML_FILES
    panel/Divider.qml
    panel/LabelTip.qml
    panel/LabelV.qml
    panel/LabelInfo.qml
    panel/DvkPanel.qml
    panel/StateIcon.qml
    panel/SilentIcon.qml
    panel/DisconnectedIcon.qml
    panel/ConnectedIcon.qml
    panel/ConnectingIcon.qml
    panel/IconButton.qml
    toggle_button/ToggleButton.qml
    connector/Connector.qml
    ui/Ui.qml
    port_list/PortList.qml
    port_list/PortRow.qml
    node_list/NodeList.qml
    node_list/Node.qml
    node_list/FoldButton.qml
    node_list/LabelAccess.qml
    app/Header.qml
    app/Body.qml
    app/App.qml
)
qt_add_shaders(ziruduz_ui "ziruduz_shaders"
  PREFIX "/qt/qml/Ziruduz"
  FILES
    panel/shaders/dvk_panel.frag
    panel/shaders/state_icon.frag
    panel/shaders/connected_icon.frag
    panel/shaders/connecting_icon.frag
    toggle_button/toggle_button.frag
    connector/connector.frag
    app/body.frag
)

qt_add_executable(ziruduz ${PROJECT_SOURCE_DIR}/ziruduz_runner/main.cpp)
target_link_libraries(ziruduz PRIVATE ziruduz_ui ziruduz_uiplugin)
set_target_properties(ziruduz PROPERTIES WIN32_EXECUTABLE ON)

install(TARGETS ziruduz RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/ziruduz/resources)
