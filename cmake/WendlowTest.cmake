# wendlow_add_test(NAME SOURCES... LIBS...) builds one test program and registers it with CTest.
# GoogleTest programs are discovered case by case; Qt Test programs run whole. A cross-built
# program runs whole as well: each case on its own would pay for a start of Wine.
if(NOT TARGET GTest::gtest)
  find_package(GTest)
endif()

function(wendlow_add_test name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  if(ARG_QT)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
    if(CMAKE_CROSSCOMPILING)
      add_test(NAME ${name} COMMAND ${name})
    else()
      include(GoogleTest)
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
    endif()
  endif()
endfunction()
