# Third-party dependencies, all from Debian packages (scripts/install-deps).
# A missing one stops configure with the package to install.

function(drova_require found pkg)
  if(NOT ${found})
    message(FATAL_ERROR "missing dependency: install the Debian package ${pkg} (scripts/install-deps)")
  endif()
endfunction()

find_package(PkgConfig)

# {fmt} header-only: one less shared library to load at start.
find_path(FMT_INCLUDE fmt/format.h)
drova_require(FMT_INCLUDE libfmt-dev)
add_library(fmt_hdr INTERFACE)
target_include_directories(fmt_hdr SYSTEM INTERFACE ${FMT_INCLUDE})
target_compile_definitions(fmt_hdr INTERFACE FMT_HEADER_ONLY=1)

find_path(SIMDJSON_INCLUDE simdjson.h)
find_library(SIMDJSON_LIB simdjson)
drova_require(SIMDJSON_LIB libsimdjson-dev)
add_library(simdjson_dep INTERFACE)
target_include_directories(simdjson_dep SYSTEM INTERFACE ${SIMDJSON_INCLUDE})
target_link_libraries(simdjson_dep INTERFACE ${SIMDJSON_LIB})

# RE2 and libyaml are linked statically, so start-up does not pay for loading them.
find_path(RE2_INCLUDE re2/re2.h)
find_library(RE2_LIB NAMES libre2.a re2)
drova_require(RE2_LIB libre2-dev)
find_package(Threads REQUIRED)
add_library(re2_dep INTERFACE)
target_include_directories(re2_dep SYSTEM INTERFACE ${RE2_INCLUDE})
target_link_libraries(re2_dep INTERFACE ${RE2_LIB} Threads::Threads)

# libyaml (pkg-config yaml-0.1) reads the configuration and credentials files;
# the render tests read YAML output back with it too.
# (The cache names differ from the ones yaml-cpp had, so an old build folder
# does not keep linking that library.)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(LIBYAML_PC QUIET yaml-0.1)
endif()
find_path(LIBYAML_HEADER yaml.h HINTS ${LIBYAML_PC_INCLUDE_DIRS})
find_library(LIBYAML_LIBRARY NAMES libyaml.a yaml HINTS ${LIBYAML_PC_LIBRARY_DIRS})
drova_require(LIBYAML_HEADER libyaml-dev)
drova_require(LIBYAML_LIBRARY libyaml-dev)
add_library(yaml_dep INTERFACE)
target_include_directories(yaml_dep SYSTEM INTERFACE ${LIBYAML_HEADER})
target_link_libraries(yaml_dep INTERFACE ${LIBYAML_LIBRARY})

# libcurl: only its headers at build time; the transport loads the library when a
# command first talks to a server, so commands that never do start faster.
find_path(CURL_INCLUDE curl/curl.h)
drova_require(CURL_INCLUDE libcurl4-openssl-dev)
add_library(curl_hdr INTERFACE)
target_include_directories(curl_hdr SYSTEM INTERFACE ${CURL_INCLUDE})
target_link_libraries(curl_hdr INTERFACE ${CMAKE_DL_LIBS})
find_library(CURL_LIB curl)

find_package(GTest)
drova_require(GTest_FOUND "libgtest-dev libgmock-dev")

# Debian ships cpp-httplib as a compiled library built with TLS and compression
# support: the header must see the same switches, or the classes it declares do
# not match the ones the library was compiled with.
find_path(HTTPLIB_INCLUDE httplib.h)
find_library(HTTPLIB_LIB cpp-httplib)
drova_require(HTTPLIB_LIB libcpp-httplib-dev)
add_library(httplib_dep INTERFACE)
target_include_directories(httplib_dep SYSTEM INTERFACE ${HTTPLIB_INCLUDE})
target_compile_definitions(httplib_dep INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT
                           CPPHTTPLIB_ZLIB_SUPPORT CPPHTTPLIB_BROTLI_SUPPORT)
target_link_libraries(httplib_dep INTERFACE ${HTTPLIB_LIB} Threads::Threads)

if(DROVA_BENCH)
  find_package(benchmark)
  drova_require(benchmark_FOUND libbenchmark-dev)
endif()
