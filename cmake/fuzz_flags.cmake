# Compiler switches of the fuzz build (DROVA_FUZZ): every library is built
# with libFuzzer's coverage instrumentation and with AddressSanitizer and
# UndefinedBehaviorSanitizer, so a fault any input can cause stops the run
# with a report. Only clang has libFuzzer.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR
    "DROVA_FUZZ needs clang (libFuzzer), not ${CMAKE_CXX_COMPILER_ID}: configure with "
    "CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DDROVA_FUZZ=ON "
    "(Debian packages clang and libclang-rt-14-dev: scripts/install-deps --fuzz)")
endif()
if(DROVA_SANITIZE)
  message(FATAL_ERROR "DROVA_FUZZ brings its own sanitizers; leave DROVA_SANITIZE off")
endif()
set(DROVA_BENCH OFF CACHE BOOL "Build the benchmarks" FORCE)
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                    -D_GLIBCXX_ASSERTIONS -g -O1 -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
