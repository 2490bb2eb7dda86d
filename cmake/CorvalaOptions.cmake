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
endif()
