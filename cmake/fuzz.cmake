# The fuzz targets: fuzz/NAME/NAME.cc becomes the libFuzzer binary
# fuzz/NAME (in the build folder), linked against every library of src/; the
# linker keeps only what the target uses. Its seed corpus is fuzz/NAME/corpus.
file(GLOB fuzz_dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/*)
foreach(dir ${fuzz_dirs})
  get_filename_component(name ${dir} NAME)
  if(NOT EXISTS ${dir}/${name}.cc)
    continue()
  endif()
  add_executable(fuzz_${name} ${dir}/${name}.cc)
  set_target_properties(fuzz_${name} PROPERTIES
    OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(fuzz_${name} PRIVATE drova_command drova_warnings)
endforeach()
