# Embedding the page (ui/index.html, ui/styles.css and app.js, which ui/join.js
# joins from ui/script/) and the window icon into the app at build time.
#
# Included from CMake:  reda_embed_page(<out-var> NAME <name>
#                           [ORIGIN <http://host:port> [ORIGIN_ENV <variable>]]
#                           [APPEND_SCRIPT <file>])
#   generates <build>/page_<name>.cpp and names it in <out-var>. The service
#   addresses come from ui/addresses.json: the live ones, or with ORIGIN those
#   of a service at that origin (as the demo service does).
#   ORIGIN_ENV (demo and test builds only) names an environment variable the
#   program reads once when it starts: when set to an origin, the addresses
#   are those of a service there instead, so a demo service can listen on a
#   port chosen when it starts.
#   APPEND_SCRIPT adds a file's text at the end of app.js (test builds only).
#   The page as embedded is also left as plain files in <build>/page_<name>.cpp.files/.
# Run as a script (-P) it does the generating; see the variables below.

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(REDA_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE} CACHE INTERNAL "The page embedding script")

  function(reda_embed_page out_var)
    cmake_parse_arguments(E "" "NAME;ORIGIN;ORIGIN_ENV;APPEND_SCRIPT" "" ${ARGN})
    if(E_ORIGIN_ENV AND NOT E_ORIGIN)
      message(FATAL_ERROR "reda_embed_page: ORIGIN_ENV needs ORIGIN")
    endif()
    find_program(REDA_NODE node REQUIRED)
    set(ui ${CMAKE_SOURCE_DIR}/ui)
    set(icon ${CMAKE_SOURCE_DIR}/resources/icons/icon-256.png)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/page_${E_NAME}.cpp)
    file(GLOB script_parts CONFIGURE_DEPENDS ${ui}/script/*.js)
    set(deps ${ui}/index.html ${ui}/styles.css ${ui}/join.js ${ui}/addresses.json ${script_parts} ${icon}
             ${REDA_EMBED_SCRIPT})
    if(E_APPEND_SCRIPT)
      list(APPEND deps ${E_APPEND_SCRIPT})
    endif()
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DUI_DIR=${ui} -DICON=${icon} -DOUT=${out} -DNODE=${REDA_NODE}
              -DORIGIN=${E_ORIGIN} -DORIGIN_ENV=${E_ORIGIN_ENV} -DAPPEND_SCRIPT=${E_APPEND_SCRIPT}
              -P ${REDA_EMBED_SCRIPT}
      DEPENDS ${deps}
      COMMENT "Embedding the page (${E_NAME})"
      VERBATIM)
    set(${out_var} ${out} PARENT_SCOPE)
  endfunction()
  return()
endif()

# ---- script mode: UI_DIR, ICON, OUT, NODE, ORIGIN and ORIGIN_ENV (may be empty), APPEND_SCRIPT ----

# Runs ui/join.js with `args`, writing its script to `file`.
function(join_script file)
  execute_process(COMMAND ${NODE} ${UI_DIR}/join.js --out ${file} ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "ui/join.js could not join the page's script")
  endif()
endfunction()

# Appends "{bytes...}" for a file to the generated text.
function(byte_array out_var file)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Line breaks every 24 bytes keep the generated file readable.
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  set(${out_var} "{\n${bytes}0x00}" PARENT_SCOPE)
  set(${out_var}_size ${size} PARENT_SCOPE)
endfunction()

get_filename_component(out_dir ${OUT} DIRECTORY)
set(work ${OUT}.files)
file(MAKE_DIRECTORY ${work})

set(origin_args "")
if(ORIGIN)
  set(origin_args --origin ${ORIGIN})
endif()
join_script(${work}/app.js ${origin_args})
file(READ ${work}/app.js app_js)
if(ORIGIN_ENV)
  # The script after its address block, for the addresses of the origin the
  # variable names, which are put in front of it when the program starts.
  join_script(${work}/app.body.js --without-addresses)
  file(READ ${work}/app.body.js app_body)
endif()
if(APPEND_SCRIPT)
  file(READ ${APPEND_SCRIPT} extra)
  string(APPEND app_js "\n${extra}")
  string(APPEND app_body "\n${extra}")
endif()
file(WRITE ${work}/app.js "${app_js}")
if(ORIGIN_ENV)
  file(WRITE ${work}/app.body.js "${app_body}")
endif()
# With the two other files beside it, the folder is a static copy of the page
# exactly as embedded (the benchmarks load it in a bare webview).
file(COPY ${UI_DIR}/index.html ${UI_DIR}/styles.css DESTINATION ${work})

if(ORIGIN_ENV)
  # One line of C++ per address: its name and its path under the origin, from
  # the record, checked as join.js checks them.
  file(READ ${UI_DIR}/addresses.json record)
  string(JSON count LENGTH "${record}" underOrigin)
  math(EXPR last "${count} - 1")
  set(address_lines "")
  foreach(i RANGE ${last})
    string(JSON name MEMBER "${record}" underOrigin ${i})
    string(JSON suffix GET "${record}" underOrigin ${name})
    if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$" OR suffix MATCHES "[^!-~]|[\"\\\\]")
      message(FATAL_ERROR "ui/addresses.json: ${name} has no usable path under an origin: ${suffix}")
    endif()
    string(APPEND address_lines "        t += \"const ${name} = \\\"\" + origin + \"${suffix}\\\";\\n\";\n")
  endforeach()
endif()

set(text "// Generated by cmake/embed_assets.cmake from ui/ and resources/icons/; do not edit.\n")
string(APPEND text "#include \"host/app/assets.h\"\n\n")
if(ORIGIN_ENV)
  string(APPEND text "#include <cstdlib>\n#include <string>\n\n")
endif()
string(APPEND text "namespace reda::host {\n\nnamespace {\n\n")
set(entries "")
foreach(pair "index_html|/index.html|${UI_DIR}/index.html" "styles_css|/styles.css|${UI_DIR}/styles.css"
             "app_js|/app.js|${work}/app.js")
  string(REPLACE "|" ";" parts "${pair}")
  list(GET parts 0 symbol)
  list(GET parts 1 key)
  list(GET parts 2 file)
  byte_array(bytes ${file})
  string(APPEND text "const unsigned char ${symbol}[] = ${bytes};\n\n")
  if(ORIGIN_ENV AND key STREQUAL "/app.js")
    # The script as built, or, when the variable names a plain origin
    # (printable ASCII without quotes or backslashes), the addresses of a
    # service there in front of the script's body.
    byte_array(body ${work}/app.body.js)
    string(APPEND text "const unsigned char app_body_js[] = ${body};\n\n")
    string(APPEND text "const std::string& app_js_text() {
    static const std::string text = [] {
        const char* value = std::getenv(\"${ORIGIN_ENV}\");
        const std::string origin = value ? value : \"\";
        bool plain = !origin.empty();
        for (char c : origin) plain = plain && c > ' ' && c <= '~' && c != '\"' && c != '\\\\';
        if (!plain) return std::string(reinterpret_cast<const char*>(app_js), ${bytes_size});
        std::string t = \"// The service addresses this build talks to.\\n\";
${address_lines}        t += \"\\n\";
        t.append(reinterpret_cast<const char*>(app_body_js), ${body_size});
        return t;
    }();
    return text;
}

")
    string(APPEND entries "    {\"${key}\", reinterpret_cast<const unsigned char*>(app_js_text().data()), app_js_text().size()},\n")
  else()
    string(APPEND entries "    {\"${key}\", ${symbol}, ${bytes_size}},\n")
  endif()
endforeach()
byte_array(icon ${ICON})
string(APPEND text "}  // namespace\n\nconst EmbeddedFile embedded_page_files[] = {\n${entries}};\n")
string(APPEND text "const std::size_t embedded_page_file_count = 3;\n\n")
string(APPEND text "const unsigned char embedded_window_icon_png[] = ${icon};\n")
string(APPEND text "const std::size_t embedded_window_icon_png_size = ${icon_size};\n\n}  // namespace reda::host\n")

# Written only when different, so an unchanged page does not rebuild the app.
file(WRITE ${OUT}.new "${text}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
