# The display-free core of the desktop application: model, worker pool,
# client bridge, health check, rc reader and event report. No Qt Gui/Quick
# here, so all of it is testable without a display.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

add_library(ziruduz_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/app/task_tag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/node.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/worker_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/app_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/tasks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/node_schedule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/event_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/check_health.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lib/process_end.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config/config.cpp
)
target_include_directories(ziruduz_core PUBLIC
  ${CMAKE_CURRENT_LIST_DIR}/app
  ${CMAKE_CURRENT_LIST_DIR}/lib
  ${CMAKE_CURRENT_LIST_DIR}/config)
target_link_libraries(ziruduz_core
  PUBLIC Qt6::Core ziruduz_platform qel
  PRIVATE CURL::libcurl nlohmann_json::nlohmann_json)
if(TARGET dozeri_client)
  target_link_libraries(ziruduz_core PUBLIC dozeri_client)
endif()
# Log lines name their source file relative to the tree, as
# src/app/node_schedule.cpp, not by the build machine's path.
if(NOT MSVC)
  target_compile_options(ziruduz_core PRIVATE "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
endif()
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
target_link_libraries(ziruduz_core PUBLIC Threads::Threads)
