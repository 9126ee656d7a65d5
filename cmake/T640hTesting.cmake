# Sanitizer settings every test and fuzzer runs with. Suppressions cover only system libraries the
# project cannot fix (Qt, fontconfig, X), never project code; they live in tests/sanitizers/.
set(T640H_SANITIZER_DIR ${CMAKE_SOURCE_DIR}/tests/sanitizers)
set(T640H_SANITIZER_ENV
    "ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1"
    "LSAN_OPTIONS=suppressions=${T640H_SANITIZER_DIR}/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=${T640H_SANITIZER_DIR}/ubsan.supp"
    "TSAN_OPTIONS=suppressions=${T640H_SANITIZER_DIR}/tsan.supp:halt_on_error=0:second_deadlock_stack=1")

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
    # instrumented code runs several times slower; the limits only guard against a hang
    if(T640H_SANITIZE)
        math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
    endif()
    set_tests_properties(${name} PROPERTIES
        LABELS "${T_LABELS}"
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;T640H_SIM=${CMAKE_BINARY_DIR}/t640h-sim;XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-config/${name};${T640H_SANITIZER_ENV}")
endfunction()

# t640h_add_fuzzer(NAME SOURCES ... LIBS ... [MAX_LEN bytes] [HUGE_ALLOCATIONS_FAIL])
# A libFuzzer target, built only with T640H_FUZZ (clang); registered as a CTest test labelled
# "fuzz" that runs for T640H_FUZZ_SECONDS over its seed corpus folder tests/fuzz/corpus/NAME if
# present, with inputs of at most MAX_LEN bytes (4096 unless given). The whole project is built with
# the fuzzer's coverage instrumentation and ASan + UBSan (top CMakeLists.txt), so the targets only link
# the layers they exercise; the target "fuzzers" builds them all. HUGE_ALLOCATIONS_FAIL is for a target
# whose third-party reader asks for gigabytes on a damaged size field and copes with a refusal: such an
# allocation returns null there, as on a machine short of memory, instead of counting as a finding.
function(t640h_add_fuzzer name)
    if(NOT T640H_FUZZ)
        return()
    endif()
    cmake_parse_arguments(F "HUGE_ALLOCATIONS_FAIL" "MAX_LEN" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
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
    if(NOT F_MAX_LEN)
        set(F_MAX_LEN 4096)
    endif()
    set(artifacts ${CMAKE_BINARY_DIR}/fuzz-artifacts/${name})
    file(MAKE_DIRECTORY ${artifacts})
    set(malloc_limit 512)
    set(env ${T640H_SANITIZER_ENV})
    if(F_HUGE_ALLOCATIONS_FAIL)
        set(malloc_limit 1000000)
        list(TRANSFORM env REPLACE "^ASAN_OPTIONS=(.*)$" "ASAN_OPTIONS=\\1:allocator_may_return_null=1:max_allocation_size_mb=512")
    endif()
    # a crashing input lands in fuzz-artifacts/NAME/, new coverage in fuzz-corpus/NAME/
    add_test(NAME ${name} COMMAND ${name} -max_total_time=${T640H_FUZZ_SECONDS} -max_len=${F_MAX_LEN}
             -rss_limit_mb=2048 -malloc_limit_mb=${malloc_limit} -timeout=30 -print_final_stats=1
             -artifact_prefix=${artifacts}/ ${corpus} ${seeds})
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600
                         ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-config/${name};${env}")
    if(TARGET fuzzers)
        add_dependencies(fuzzers ${name})
    endif()
endfunction()

# Executables users run are built at the top of the build folder (build/t640h-monitor, build/t640h-sim).
function(t640h_program name)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
