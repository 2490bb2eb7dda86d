# corvala_add_layer(<name> [DEPS <targets>...])
# One static library per source folder, named corvala::<name>; every source file below the folder
# belongs to it. Dependencies are PUBLIC so that the layering is visible to whoever links a layer.
function(corvala_add_layer name)
    cmake_parse_arguments(ARG "" "" "DEPS;EXTRA_SOURCES" ${ARGN})
    file(GLOB_RECURSE _sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    add_library(corvala_${name} STATIC ${_sources} ${ARG_EXTRA_SOURCES})
    add_library(corvala::${name} ALIAS corvala_${name})
    target_include_directories(corvala_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(corvala_${name} PUBLIC corvala_options ${ARG_DEPS})
endfunction()

# corvala_add_test_suite(<layer> [GUI] [DEPS <targets>...])
# One GoogleTest executable per layer (<layer>_tests) from every *.cpp in the calling folder,
# registered with CTest under the label <layer>.
function(corvala_add_test_suite layer)
    cmake_parse_arguments(ARG "GUI" "" "DEPS" ${ARGN})
    file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    add_executable(${layer}_tests ${_sources})
    if(ARG_GUI)
        set(_main corvala_test_main_gui)
    else()
        set(_main corvala_test_main)
    endif()
    target_link_libraries(${layer}_tests PRIVATE corvala::${layer} ${_main} ${ARG_DEPS})
    gtest_discover_tests(${layer}_tests
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${layer} TIMEOUT 300)
endfunction()
