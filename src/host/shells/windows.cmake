# The desktop application on Windows: the platform-neutral app pieces shared
# with Linux, the WebView2 shell, and the executable's resources (manifest,
# version record, icon group made from resources/icons/*.png).
include(${CMAKE_SOURCE_DIR}/cmake/embed_assets.cmake)

add_library(reda_webview2_shell STATIC
  shells/webview2_com.cpp
  shells/webview2_page.cpp
  shells/webview2_runtime.cpp
  shells/webview2_view.cpp
  shells/webview2_window.cpp)
target_link_libraries(reda_webview2_shell PUBLIC reda_app_logic user32 gdi32 ole32 shlwapi)

# The icon group: 256 stored as PNG, the smaller sizes as 32-bit images.
find_program(REDA_ICOTOOL icotool REQUIRED)
set(icons ${CMAKE_SOURCE_DIR}/resources/icons)
set(res_out ${CMAKE_CURRENT_BINARY_DIR}/resources)
add_custom_command(OUTPUT ${res_out}/app.ico
  COMMAND ${CMAKE_COMMAND} -E make_directory ${res_out}
  COMMAND ${REDA_ICOTOOL} -c -o ${res_out}/app.ico
          --raw=${icons}/icon-256.png
          ${icons}/icon-128.png ${icons}/icon-64.png ${icons}/icon-48.png ${icons}/icon-32.png ${icons}/icon-16.png
  DEPENDS ${icons}/icon-256.png ${icons}/icon-128.png ${icons}/icon-64.png ${icons}/icon-48.png
          ${icons}/icon-32.png ${icons}/icon-16.png
  COMMENT "Making the Windows icon group"
  VERBATIM)
# The manifest and the version record carry the product's identity from the
# top-level CMakeLists.txt.
set(REDA_EXE_NAME didedu-reda)
configure_file(${CMAKE_SOURCE_DIR}/resources/app.manifest.in ${res_out}/app.manifest @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/resources/app.rc.in ${res_out}/app.rc @ONLY)
set(app_rc ${res_out}/app.rc)
set_source_files_properties(${app_rc} PROPERTIES OBJECT_DEPENDS "${res_out}/app.ico;${res_out}/app.manifest")

reda_embed_page(page_source NAME didedu-reda)
add_executable(didedu-reda WIN32 ${CMAKE_SOURCE_DIR}/src/main.cpp ${page_source} ${app_rc})
target_include_directories(didedu-reda PRIVATE ${res_out})
target_link_libraries(didedu-reda PRIVATE reda_webview2_shell)
# The shipped executable carries no symbol table (half its size).
target_link_options(didedu-reda PRIVATE $<$<CONFIG:Release>:-s>)
