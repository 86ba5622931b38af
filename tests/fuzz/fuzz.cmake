# libFuzzer targets. They need clang and every library instrumented, which the `fuzz` configure preset
# sets up; elsewhere nothing here is built.
option(VRK_FUZZ "Build the libFuzzer targets (configure with the fuzz preset)" OFF)

if(VRK_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_CXX_FLAGS MATCHES "fuzzer-no-link")
        message(FATAL_ERROR "VRK_FUZZ needs clang with -fsanitize=fuzzer-no-link on every library: "
                            "configure with --preset fuzz")
    endif()

    set(VRK_FUZZ_SECONDS 30 CACHE STRING "How long each fuzz test runs")
    # clang 16's sanitizers look for a symbolizer in llvm 16's own folder; Debian's sits elsewhere.
    find_program(VRK_FUZZ_SYMBOLIZER NAMES llvm-symbolizer-16 llvm-symbolizer)
    add_custom_target(fuzz_targets)

    # One target: tests/fuzz/<name>_fuzz.cpp, seeds in tests/fuzz/corpus/<name>/, an optional dictionary
    # tests/fuzz/<name>.dict. Its test grows a corpus of its own in the build folder from the seeds.
    function(vrk_fuzz_target name)
        set(exe ${name}_fuzz)
        add_executable(${exe} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${exe}.cpp)
        target_link_libraries(${exe} PRIVATE ${ARGN})
        target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
        vrk_precompile(${exe})
        add_dependencies(fuzz_targets ${exe})

        set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz/${name})
        file(MAKE_DIRECTORY ${work}/corpus ${work}/artifacts)
        set(args -max_total_time=${VRK_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
            -artifact_prefix=${work}/artifacts/)
        set(dict ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${name}.dict)
        if(EXISTS ${dict})
            list(APPEND args -dict=${dict})
        endif()
        add_test(NAME fuzz.${name}
            COMMAND ${exe} ${args} ${work}/corpus ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/corpus/${name})
        set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 300
            ENVIRONMENT "ASAN_SYMBOLIZER_PATH=${VRK_FUZZ_SYMBOLIZER};UBSAN_OPTIONS=print_stacktrace=1")
    endfunction()

    pkg_check_modules(FUZZ_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
    pkg_check_modules(FUZZ_GUMBO REQUIRED IMPORTED_TARGET gumbo)

    vrk_fuzz_target(json_record vrk_base)
    vrk_fuzz_target(cookie_jar vrk_service)
    vrk_fuzz_target(cookie_store vrk_net)
    vrk_fuzz_target(form vrk_net)
    vrk_fuzz_target(selector vrk_html)
    vrk_fuzz_target(scrape vrk_page_answer)
    vrk_fuzz_target(inner_html vrk_html)
    vrk_fuzz_target(charset vrk_base)
    vrk_fuzz_target(asset_path vrk_shell_core PkgConfig::FUZZ_BROTLIENC)
    # The depth scan is lib/html's own; the target reaches it past the library's header.
    vrk_fuzz_target(depth_cap vrk_html PkgConfig::FUZZ_GUMBO)
    target_include_directories(depth_cap_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/lib/html)
    # The test keeps to the real bounds; small ones, which reach the model's corners in short inputs, are
    # for long runs by hand (tests/fuzz/run).
    set_property(TEST fuzz.depth_cap APPEND PROPERTY ENVIRONMENT DEPTH_CAP_FUZZ_REAL_BOUNDS=1)
endif()
