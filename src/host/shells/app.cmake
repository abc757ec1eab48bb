# The desktop application. Windows builds its own shell (windows.cmake); all
# that follows is the Linux build: GTK 3 + WebKitGTK 4.1.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows.cmake)
  return()
endif()

include(${CMAKE_SOURCE_DIR}/cmake/embed_assets.cmake)
find_package(PkgConfig REQUIRED)
pkg_check_modules(REDA_WEBKIT REQUIRED IMPORTED_TARGET GLOBAL webkit2gtk-4.1>=2.40 gtk+-3.0)

add_library(reda_shell STATIC
  shells/webkitgtk_page.cpp
  shells/webkitgtk_shell.cpp
  shells/webkitgtk_ui_post.cpp
  shells/webkitgtk_view.cpp
  shells/webkitgtk_window.cpp)
target_link_libraries(reda_shell PUBLIC reda_app_logic PkgConfig::REDA_WEBKIT)

# The app itself keeps the page's built-in service addresses. The demo build
# points them at the local demo service (tools/demo-service): at the origin
# in the environment variable REDA_DEMO_ORIGIN when it is set (the demo
# service listens on a port chosen when it starts, and scripts/run-demo.sh and
# the shell tests pass its address so), else at this fixed origin.
set(REDA_DEMO_ORIGIN "http://127.0.0.1:47800" CACHE STRING "Origin of the local demo service the demo app talks to")

# reda_add_app(<target> [ORIGIN <origin> [ORIGIN_ENV <variable>]] [APPEND_SCRIPT <file>])
function(reda_add_app target)
  cmake_parse_arguments(A "" "ORIGIN;ORIGIN_ENV;APPEND_SCRIPT" "" ${ARGN})
  reda_embed_page(page_source NAME ${target} ORIGIN "${A_ORIGIN}" ORIGIN_ENV "${A_ORIGIN_ENV}"
                  APPEND_SCRIPT "${A_APPEND_SCRIPT}")
  add_executable(${target} ${CMAKE_SOURCE_DIR}/src/main.cpp ${page_source})
  target_link_libraries(${target} PRIVATE reda_shell)
endfunction()

reda_add_app(didedu-reda)
reda_add_app(didedu-reda-demo ORIGIN "${REDA_DEMO_ORIGIN}" ORIGIN_ENV REDA_DEMO_ORIGIN)
