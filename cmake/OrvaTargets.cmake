# One library per source folder. Sources are globbed so that adding a file never means editing
# the build; a folder without sources yet becomes an interface library that only forwards its
# dependencies.
function(orva_add_library name folder)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  set(target orva_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARGN})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARGN})
  endif()
endfunction()

# Adds the back edges of a dependency cycle among static libraries (the first depends on the
# others); interface libraries are left alone.
function(orva_link_cycle first)
  get_target_property(type ${first} TYPE)
  if(NOT type STREQUAL "STATIC_LIBRARY")
    return()
  endif()
  foreach(other IN LISTS ARGN)
    get_target_property(other_type ${other} TYPE)
    if(other_type STREQUAL "STATIC_LIBRARY")
      target_link_libraries(${first} PUBLIC ${other})
    endif()
  endforeach()
endfunction()

function(orva_add_test_support folder)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  if(sources)
    add_library(orva_test_support STATIC ${sources})
    target_link_libraries(orva_test_support PUBLIC orva_importer GTest::gmock)
  else()
    add_library(orva_test_support INTERFACE)
    target_link_libraries(orva_test_support INTERFACE orva_importer GTest::gmock)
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
