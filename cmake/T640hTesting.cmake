# t640h_add_test(NAME SOURCES ... LIBS ... LABELS ... [TIMEOUT s])
# Builds one Qt Test executable and registers it with CTest under its labels.
# Tests run on the offscreen platform and with their own settings location.
function(t640h_add_test name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt5::Test ${T_LIBS})
    target_compile_definitions(${name} PRIVATE
        T640H_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        T640H_BINARY_DIR="${CMAKE_BINARY_DIR}"
        T640H_SHARED_DATA_DIR="${CMAKE_SOURCE_DIR}/../shared/data")
    add_test(NAME ${name} COMMAND ${name})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES
        LABELS "${T_LABELS}"
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;T640H_SIM=${CMAKE_BINARY_DIR}/t640h-sim;XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-config/${name}")
endfunction()

# t640h_add_fuzzer(NAME SOURCES ... LIBS ...)
# A libFuzzer target, built only with T640H_FUZZ (clang); registered as a CTest test labelled
# "fuzz" that runs for a bounded time over its seed corpus folder tests/fuzz/corpus/NAME if present.
function(t640h_add_fuzzer name)
    if(NOT T640H_FUZZ)
        return()
    endif()
    cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    set(corpus ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
    file(MAKE_DIRECTORY ${corpus})
    set(seeds "")
    if(EXISTS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
        set(seeds ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
    endif()
    if(NOT DEFINED T640H_FUZZ_SECONDS)
        set(T640H_FUZZ_SECONDS 30)
    endif()
    add_test(NAME ${name} COMMAND ${name} -max_total_time=${T640H_FUZZ_SECONDS} -rss_limit_mb=2048
             -timeout=10 ${corpus} ${seeds})
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600
                         ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# Executables users run are built at the top of the build folder (build/t640h-monitor, build/t640h-sim).
function(t640h_program name)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
