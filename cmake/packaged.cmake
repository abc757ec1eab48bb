# The executables that go into the packages. A development build looks for a
# core in the build machine's source tree too (src/core/locator_dev_tree.cpp);
# a packaged one must not, and must not carry that path at all. Each packaged
# executable is a copy of its development target, built from the same sources
# and libraries, and declared packaged (REDA_PACKAGED): reda_core then puts the
# object compiled without the tree on its link line instead of the one with it
# (src/core/CMakeLists.txt). Once built, a stripped copy of it is searched for
# the source tree's path, and a find fails the build.
#   reda_packaged_variant(<target>) -> <target>-packaged, written as
#   ${CMAKE_BINARY_DIR}/packaged/<the target's file name>
set(REDA_PACKAGED_DIR ${CMAKE_BINARY_DIR}/packaged)

function(reda_packaged_variant target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(resolved "")
  foreach(source ${sources})
    if(IS_ABSOLUTE "${source}")
      list(APPEND resolved "${source}")
    elseif(EXISTS "${source_dir}/${source}")
      list(APPEND resolved "${source_dir}/${source}")
    else()
      list(APPEND resolved "${binary_dir}/${source}")
    endif()
  endforeach()
  set(copy ${target}-packaged)
  add_executable(${copy} ${resolved})
  foreach(property LINK_LIBRARIES INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(value ${target} ${property})
    if(value)
      set_property(TARGET ${copy} PROPERTY ${property} "${value}")
    endif()
  endforeach()
  get_target_property(gui ${target} WIN32_EXECUTABLE)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set_target_properties(${copy} PROPERTIES WIN32_EXECUTABLE "${gui}" OUTPUT_NAME ${name}
                        RUNTIME_OUTPUT_DIRECTORY ${REDA_PACKAGED_DIR} REDA_PACKAGED ON)
  add_custom_command(TARGET ${copy} POST_BUILD
    COMMAND ${CMAKE_SOURCE_DIR}/tests/package/no_build_paths.sh --strip "${CMAKE_STRIP}" ${CMAKE_SOURCE_DIR}
            $<TARGET_FILE:${copy}>
    VERBATIM)
  # Sources the original generates (the embedded page) exist before the copy
  # compiles them.
  add_dependencies(${copy} ${target})
endfunction()
