# Third-party libraries of the host. The cross build supplies its own targets
# before this runs (see the Windows toolchain), so only define what is missing.
if(NOT TARGET reda_json)
  find_package(nlohmann_json 3 REQUIRED)
  add_library(reda_json INTERFACE)
  target_link_libraries(reda_json INTERFACE nlohmann_json::nlohmann_json)
endif()
find_package(Threads REQUIRED)
