# tarvelin_layer(NAME DEPS...): a static library of every .cpp in the calling folder.
# A folder with no sources yet gives an interface library, so its dependents still link.
function(tarvelin_layer name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# tarvelin_tests(FOLDER_LABEL [OWN_MAIN] LIBS...): one test program per *_test.cpp in the
# calling folder or below it (each part of a layer keeps its tests in a folder of its own), each
# registered with CTest test by test. Sources under support/ are linked into every one, and so
# are tests/common and GoogleTest's own main() (unless support/ brings its own: OWN_MAIN).
function(tarvelin_tests label)
  cmake_parse_arguments(PARSE_ARGV 1 arg "OWN_MAIN" "" "")
  set(libs ${arg_UNPARSED_ARGUMENTS} tarvelin_test_common GTest::gtest GTest::gmock)
  if(NOT arg_OWN_MAIN)
    list(APPEND libs GTest::gtest_main)
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  if(support)
    add_library(${label}_support STATIC ${support})
    target_link_libraries(${label}_support PUBLIC ${libs})
    target_include_directories(${label}_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    set(extra ${label}_support)
  endif()
  foreach(test ${tests})
    get_filename_component(name ${test} NAME_WE)
    add_executable(${name} ${test})
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${extra} ${libs})
    # One value per property: the discovered tests' property list is flattened, so a second
    # variable inside ENVIRONMENT would be lost.
    # A test that waits on a window nobody answers fails after five minutes instead of
    # holding the run.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${label}." PROPERTIES LABELS ${label}
      TIMEOUT 300
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
      ENVIRONMENT_MODIFICATION "TARVELIN_SOURCE_DIR=set:${PROJECT_SOURCE_DIR}")
  endforeach()
endfunction()
