# drova_unit(NAME DEPS ...): the library drova_NAME from src/NAME (every .cc but
# the tests, sub-folders included) and, when there are tests, the test binary
# NAME_test from its *_test.cc files. A folder with no sources yet becomes an
# interface library, so later units can name it before it is written.
function(drova_unit name)
  cmake_parse_arguments(U "" "" "DEPS" ${ARGN})
  set(dir ${PROJECT_SOURCE_DIR}/src/${name})
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${dir}/*.cc)
  set(srcs)
  set(tests)
  foreach(f ${all})
    if(f MATCHES "_test\\.cc$")
      list(APPEND tests ${f})
    else()
      list(APPEND srcs ${f})
    endif()
  endforeach()
  if(srcs)
    add_library(drova_${name} STATIC ${srcs})
    target_include_directories(drova_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(drova_${name} PUBLIC ${U_DEPS} PRIVATE drova_warnings)
  else()
    add_library(drova_${name} INTERFACE)
    target_include_directories(drova_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(drova_${name} INTERFACE ${U_DEPS})
  endif()
  if(tests AND NOT DROVA_FUZZ)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE drova_${name} drova_testutil drova_warnings
                          GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}_test PRIVATE
      DROVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST
                         PROPERTIES LABELS unit)
  endif()
endfunction()

# Helpers shared by unit tests (temporary folders, fixtures); header-only.
add_library(drova_testutil INTERFACE)
target_include_directories(drova_testutil INTERFACE ${PROJECT_SOURCE_DIR}/tests)
