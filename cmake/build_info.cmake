# The build identity (version, commit, build time) is stamped once, at configure
# time; the program never computes it. The manifest document is compiled in as a
# byte array, regenerated whenever manifest/drova.json changes.
execute_process(COMMAND git rev-parse --short=12 HEAD
                WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                OUTPUT_VARIABLE DROVA_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET RESULT_VARIABLE commit_rc)
if(NOT commit_rc EQUAL 0 OR DROVA_COMMIT STREQUAL "")
  set(DROVA_COMMIT "unknown")
endif()
execute_process(COMMAND date +%Y-%m-%dT%H:%M:%S%:z
                OUTPUT_VARIABLE DROVA_BUILD_TIME OUTPUT_STRIP_TRAILING_WHITESPACE)
set(DROVA_VERSION ${PROJECT_VERSION})

configure_file(${PROJECT_SOURCE_DIR}/cmake/build_info.cc.in
               ${PROJECT_BINARY_DIR}/generated/build_info.cc @ONLY)

set(manifest_src ${PROJECT_SOURCE_DIR}/manifest/drova.json)
set(manifest_cc ${PROJECT_BINARY_DIR}/generated/manifest_data.cc)
add_custom_command(
  OUTPUT ${manifest_cc}
  COMMAND ${CMAKE_COMMAND} -DIN=${manifest_src} -DOUT=${manifest_cc}
          -P ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
  DEPENDS ${manifest_src} ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
  COMMENT "Embedding manifest/drova.json")

add_library(drova_build_info STATIC ${PROJECT_BINARY_DIR}/generated/build_info.cc ${manifest_cc})
target_include_directories(drova_build_info PUBLIC ${PROJECT_SOURCE_DIR}/src)
