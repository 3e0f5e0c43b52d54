# What a Windows build takes instead of the Linux packages. Of the benchmarks only the dialog's
# LOAD is built (bench/CMakeLists.txt), and the fuzz targets are not; the header-only libraries come from their Debian packages as
# copies of their own include folders, and GoogleTest from the sources Debian installs.

set(WENDLOW_BUILD_BENCH ON CACHE BOOL "" FORCE)
set(WENDLOW_BUILD_FUZZ OFF CACHE BOOL "" FORCE)

# Programs and the tests that start them share one folder, as they do once installed.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# Copies one header-only library's folder, and nothing else of the host's include tree, into
# the build and makes an interface target of it.
function(wendlow_header_library target folder)
  find_path(${target}_ROOT ${folder} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ${target}_ROOT)
    message(FATAL_ERROR "The headers of ${target} (/usr/include/${folder}) are missing.")
  endif()
  set(copy ${CMAKE_BINARY_DIR}/host-headers/${target})
  file(COPY ${${target}_ROOT}/${folder} DESTINATION ${copy})
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${target} SYSTEM INTERFACE ${copy})
endfunction()

wendlow_header_library(CLI11::CLI11 CLI)
wendlow_header_library(nlohmann_json::nlohmann_json nlohmann)

if(WENDLOW_BUILD_TESTS)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  # Its own CMake project names the targets GTest::gtest and GTest::gtest_main.
  add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest's own warnings are not ours to mend.
  target_compile_options(gtest PRIVATE -w)
  target_compile_options(gtest_main PRIVATE -w)
endif()
