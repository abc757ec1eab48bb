# The Windows build of the test programs: a stand-in core, a program that
# prints its arguments, and fake reg/where tools. Windows finds a bare name in
# the executable's own folder first, so the fakes are put beside the test
# programs that want them (PATH would come after the system folder).
function(reda_wine_path out unix_path)
  string(REPLACE "/" "\\\\" p "${unix_path}")
  set(${out} "Z:${p}" PARENT_SCOPE)
endfunction()

set(REDA_SUPPORT_BIN ${CMAKE_BINARY_DIR}/support)
foreach(prog stand-in-core print-args)
  string(REPLACE "-" "_" src ${prog})
  add_executable(${prog} ${CMAKE_CURRENT_LIST_DIR}/${src}.cpp)
  set_target_properties(${prog} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${REDA_SUPPORT_BIN})
endforeach()
target_link_libraries(print-args PRIVATE shell32)
target_include_directories(stand-in-core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(stand-in-core PRIVATE ws2_32 iphlpapi)

# host_tests: fake reg and where beside it. windows_tests: only a fake where
# (Wine's own is a stub that finds everything); its reg is the system's.
set(REDA_FAKE_TOOLS "")
foreach(placement "reg;tests" "where;tests" "where;tests-windows")
  list(GET placement 0 tool)
  list(GET placement 1 dir)
  set(target fake-${tool}-${dir})
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/fake_tool.cpp)
  target_link_libraries(${target} PRIVATE shell32)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${tool} RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${dir})
  list(APPEND REDA_FAKE_TOOLS ${target})
endforeach()

reda_wine_path(stand_in_core "${REDA_SUPPORT_BIN}/stand-in-core.exe")
reda_wine_path(print_args "${REDA_SUPPORT_BIN}/print-args.exe")
# A copy of reda-bridge.exe beside host_tests.exe, so the host run by the tests
# finds the fake reg.exe there too (the program search looks in the
# executable's own folder first) and never switches the prefix's proxy.
add_custom_target(reda-bridge-for-tests
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tests
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:reda-bridge> ${CMAKE_BINARY_DIR}/tests/reda-bridge.exe
  DEPENDS reda-bridge)
reda_wine_path(bridge_exe "${CMAKE_BINARY_DIR}/tests/reda-bridge.exe")
# The sandbox every core and host test runs in (../sandbox.h) and the
# headless host as a child process (../bridge_process.h), with the places of
# the programs above; they use the host's own UTF-8/UTF-16 conversions.
add_library(reda_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/../sandbox.cpp ${CMAKE_CURRENT_LIST_DIR}/sandbox_os.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/bridge_process.cpp)
target_include_directories(reda_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(reda_test_support PRIVATE reda_platform)
target_compile_definitions(reda_test_support PUBLIC
  STAND_IN_CORE="${stand_in_core}"
  PRINT_ARGS="${print_args}"
  REDA_BRIDGE_EXE="${bridge_exe}")
add_dependencies(reda_test_support stand-in-core print-args reda-bridge-for-tests ${REDA_FAKE_TOOLS})

# Placeholder geodata beside the stand-in core: the host refuses to start a
# core that has none anywhere.
add_custom_command(TARGET stand-in-core POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E touch ${REDA_SUPPORT_BIN}/GeoSite.dat ${REDA_SUPPORT_BIN}/Country.mmdb)
