# One library per source folder, or per group of a folder's files where a folder holds parts on
# different levels: FILES keeps the sources whose file name matches its regular expression, EXCEPT
# drops those that match its own. Sources are globbed so that adding a file never means editing
# the build; a library without sources (yet) becomes an interface library that only forwards its
# dependencies.
#     orva_add_library(<name> <folder> [FILES <regex>] [EXCEPT <regex>] <dependencies>...)
function(orva_add_library name folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "FILES;EXCEPT" "")
  file(GLOB globbed CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  set(sources)
  foreach(source IN LISTS globbed)
    get_filename_component(file_name ${source} NAME)
    if(file_name STREQUAL "main.cpp")
      continue()
    endif()
    if(DEFINED arg_FILES AND NOT file_name MATCHES "${arg_FILES}")
      continue()
    endif()
    if(DEFINED arg_EXCEPT AND file_name MATCHES "${arg_EXCEPT}")
      continue()
    endif()
    list(APPEND sources ${source})
  endforeach()
  set(target orva_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${arg_UNPARSED_ARGUMENTS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${arg_UNPARSED_ARGUMENTS})
  endif()
endfunction()

# The shared fixtures, linked into every test program with what they need themselves; each test
# program links the libraries it tests.
function(orva_add_test_support folder)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  if(sources)
    add_library(orva_test_support STATIC ${sources})
    target_link_libraries(orva_test_support PUBLIC ${ARGN} GTest::gmock)
  else()
    add_library(orva_test_support INTERFACE)
    target_link_libraries(orva_test_support INTERFACE ${ARGN} GTest::gmock)
  endif()
  target_include_directories(orva_test_support INTERFACE ${CMAKE_SOURCE_DIR})
endfunction()

# One test program per source folder; every test case runs as its own process under ctest, so
# process-wide state (debug level, option table, suppressors) never leaks between cases.
function(orva_add_tests name folder)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_tests ${sources})
  target_link_libraries(${name}_tests PRIVATE ${ARGN} orva_test_support GTest::gmock_main)
  gtest_discover_tests(${name}_tests
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 300 ENVIRONMENT "ORVA_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data")
endfunction()
