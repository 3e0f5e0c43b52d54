# wendlow_version: the header version.h (kVersion, kVersionLine), made from the project's version.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${PROJECT_BINARY_DIR}/generated/version.h @ONLY)
add_library(wendlow_version INTERFACE)
target_include_directories(wendlow_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
