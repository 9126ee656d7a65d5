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
