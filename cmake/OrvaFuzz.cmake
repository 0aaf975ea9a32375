# Coverage-guided fuzzing. Every fuzz/fuzz_<surface>.cpp defines LLVMFuzzerTestOneInput for one
# surface that reads outside input; fuzz/MakeSeeds.cpp writes each one's seed inputs, and
# fuzz/crashes/<surface>/ keeps the inputs that once found a fault.
#   ORVA_FUZZ=ON (clang only): every library gets coverage and the sanitizers, and each harness
#     becomes the libFuzzer program fuzz_<surface> (scripts/fuzz.sh runs them all).
#   Otherwise, with the tests: each harness is linked with a replay main into
#     fuzz_<surface>_replay, and ctest replays the seeds and the saved crash inputs through it.

# Called before any target is made, so that the flags reach every library.
macro(orva_fuzz_flags)
  if(ORVA_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      message(FATAL_ERROR "ORVA_FUZZ needs clang: configure with -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
    endif()
    # Debian's RapidJSON 1.1.0 adds an offset to its stack's null pointer on the first push; that
    # one check stays recoverable so that fuzz/ubsan.supp can silence it there alone.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                        -fsanitize-recover=pointer-overflow -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=address,undefined)
  endif()
endmacro()

function(orva_add_fuzz_harnesses)
  file(GLOB harnesses CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/fuzz_*.cpp)
  add_executable(fuzz_make_seeds ${CMAKE_SOURCE_DIR}/fuzz/MakeSeeds.cpp ${CMAKE_SOURCE_DIR}/tests/support/ZipBuilder.cpp)
  target_link_libraries(fuzz_make_seeds PRIVATE orva_importer PkgConfig::MINIZIP ZLIB::ZLIB)
  if(NOT ORVA_FUZZ)
    add_test(NAME FuzzSeeds COMMAND fuzz_make_seeds ${CMAKE_BINARY_DIR}/fuzz-seeds)
    set_tests_properties(FuzzSeeds PROPERTIES FIXTURES_SETUP fuzz_seeds)
  endif()
  foreach(src IN LISTS harnesses)
    get_filename_component(name ${src} NAME_WE)
    string(REGEX REPLACE "^fuzz_" "" surface ${name})
    if(ORVA_FUZZ)
      add_executable(${name} ${src})
      target_link_libraries(${name} PRIVATE orva_importer)
      target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    else()
      add_executable(${name}_replay ${src} ${CMAKE_SOURCE_DIR}/fuzz/ReplayMain.cpp)
      target_link_libraries(${name}_replay PRIVATE orva_importer)

      add_test(NAME FuzzReplay.${surface}
        COMMAND ${name}_replay ${CMAKE_BINARY_DIR}/fuzz-seeds/${surface} ${CMAKE_SOURCE_DIR}/fuzz/crashes/${surface})
      set_tests_properties(FuzzReplay.${surface} PROPERTIES
        FIXTURES_REQUIRED fuzz_seeds PASS_REGULAR_EXPRESSION "Replayed [1-9][0-9]* inputs")
    endif()
  endforeach()
endfunction()
