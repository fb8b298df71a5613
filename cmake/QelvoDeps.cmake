# Third-party pieces: Debian's packages (scripts/deps.sh installs them), and one vendored
# header library.

find_package(Threads REQUIRED)

# GoogleTest and GoogleMock (googletest, libgtest-dev, libgmock-dev): the test framework.
find_package(GTest REQUIRED)

# CLI11 (libcli11-dev): one well-kept option parser for every program, so all of them share
# --opt value / --opt=value, -h/--help on every subcommand, --version and one-line errors.
find_package(CLI11 CONFIG REQUIRED)

# nlohmann-json: vendored in third_party/nlohmann_json (3.11.2, the headers Debian's
# nlohmann-json3-dev installs) rather than taken from Debian's package, because the device build
# needs a copy of its own (no platform module ships it) and one copy for both builds guarantees
# that the host tests run the very JSON code the device runs. It defines the target
# nlohmann_json::nlohmann_json, the name the package's CMake config would give it.
add_subdirectory(${PROJECT_SOURCE_DIR}/third_party/nlohmann_json
  ${PROJECT_BINARY_DIR}/third_party/nlohmann_json)

# Google Benchmark (libbenchmark-dev): bench/ measures each hot path against its floor.
find_package(benchmark QUIET)

# Native handles come from the platform's own libcutils (android-libcutils-dev), so the
# queue code uses the real native_handle_create/close/delete rather than a look-alike.
# Include dirs of an imported target are system dirs, so its headers raise no warnings.
find_library(QELVO_CUTILS_LIB NAMES cutils PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android
  /usr/lib/x86_64-linux-gnu/android NO_DEFAULT_PATH REQUIRED)
find_path(QELVO_CUTILS_INCLUDE cutils/native_handle.h PATHS /usr/include/android REQUIRED)
add_library(cutils::cutils SHARED IMPORTED GLOBAL)
set_target_properties(cutils::cutils PROPERTIES IMPORTED_LOCATION ${QELVO_CUTILS_LIB}
  INTERFACE_INCLUDE_DIRECTORIES ${QELVO_CUTILS_INCLUDE})
get_filename_component(QELVO_CUTILS_DIR ${QELVO_CUTILS_LIB} DIRECTORY)
set(CMAKE_BUILD_RPATH ${CMAKE_BUILD_RPATH} ${QELVO_CUTILS_DIR})
set(CMAKE_INSTALL_RPATH ${CMAKE_INSTALL_RPATH} ${QELVO_CUTILS_DIR})

# TinyXML-2 (libtinyxml2-dev): a small, well-kept XML parser for the VINTF manifests
# that the service manager reads.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TINYXML2 REQUIRED IMPORTED_TARGET tinyxml2)

# clang (the unversioned package, beside clang-14 and libclang-rt-14-dev): provides the plain
# 'clang'/'clang++' commands that the fuzz preset names; clang-14 alone only installs clang-14.
