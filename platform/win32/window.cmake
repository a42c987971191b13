# The Win32 window layer: dialogs, drawing and the application's run, for executables that show
# windows. An object library, so that its symbols reach the program's static libraries whatever the
# link order.
add_library(bw_window_win32 OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gdi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_metric.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window.cpp)
target_include_directories(bw_window_win32 PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bw_window_win32 PUBLIC bw_platform user32 gdi32)
