# The desktop application on Windows: the platform-neutral app pieces shared
# with Linux, the WebView2 shell, and the executable's resources (manifest,
# version record, icon group made from resources/icons/*.png).
include(${CMAKE_SOURCE_DIR}/cmake/embed_assets.cmake)

add_library(reda_webview2_shell STATIC shells/shell_webview2.cpp)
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
set(app_rc ${CMAKE_SOURCE_DIR}/resources/app.rc)
set_source_files_properties(${app_rc} PROPERTIES
  OBJECT_DEPENDS "${res_out}/app.ico;${CMAKE_SOURCE_DIR}/resources/app.manifest")

reda_embed_page(page_source NAME didedu-reda)
add_executable(didedu-reda WIN32 ${CMAKE_SOURCE_DIR}/src/main.cpp ${page_source} ${app_rc})
target_include_directories(didedu-reda PRIVATE ${res_out} ${CMAKE_SOURCE_DIR}/resources)
target_link_libraries(didedu-reda PRIVATE reda_webview2_shell)
# The shipped executable carries no symbol table (half its size).
target_link_options(didedu-reda PRIVATE $<$<CONFIG:Release>:-s>)
