# The one target every other target links: language level, warnings, sanitizers.
add_library(corvala_options INTERFACE)
target_compile_features(corvala_options INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)
target_compile_definitions(corvala_options INTERFACE QT_NO_KEYWORDS)
target_compile_options(corvala_options INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual)
if(CORVALA_WERROR)
    target_compile_options(corvala_options INTERFACE -Werror)
endif()

if(CORVALA_SANITIZE)
    string(REPLACE ";" "," _corvala_sanitizers "${CORVALA_SANITIZE}")
    target_compile_options(corvala_options INTERFACE
        -fsanitize=${_corvala_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(corvala_options INTERFACE -fsanitize=${_corvala_sanitizers})
    if("undefined" IN_LIST CORVALA_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        target_compile_options(corvala_options INTERFACE
            -fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/ubsan_ignorelist.txt)
    endif()
endif()

if(CORVALA_BUILD_FUZZERS)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "The fuzz targets need clang's libFuzzer: configure with the fuzz preset")
    endif()
    # Coverage feedback for libFuzzer from every library; only the fuzz targets link its main.
    target_compile_options(corvala_options INTERFACE -fsanitize=fuzzer-no-link)
    target_link_options(corvala_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
