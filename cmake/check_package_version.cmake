# Fails when package.json does not carry the project's version.
#   cmake -DVERSION=x.y.z -DPACKAGE_JSON=/path/package.json -P check_package_version.cmake
file(READ "${PACKAGE_JSON}" text)
string(JSON found GET "${text}" version)
if(NOT found STREQUAL VERSION)
  message(FATAL_ERROR "package.json has version ${found}; the project's version is ${VERSION}")
endif()
message(STATUS "package.json version ${found} matches the project")
