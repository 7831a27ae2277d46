# Velmora.clap: our own CLAP layer (source/clap) around the same core library as the VST3.
file(GLOB VELMORA_CLAP_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/source/clap/*.cpp" "${PROJECT_SOURCE_DIR}/source/clap/*.h")

# The layer is compiled once and shared by Velmora.clap and the tests' probe module.
add_library(velmora_clap_layer OBJECT ${VELMORA_CLAP_SOURCES})
target_link_libraries(velmora_clap_layer PRIVATE velmora_core)
velmora_use_warnings(velmora_clap_layer)
set_target_properties(velmora_clap_layer PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN TRUE)

# A CLAP module: the layer, the given processor sources and the core library; only
# clap_entry leaves it, and every symbol must resolve at link time.
function(velmora_add_clap_module target)
    add_library(${target} MODULE $<TARGET_OBJECTS:velmora_clap_layer> ${ARGN})
    target_link_libraries(${target} PRIVATE velmora_core)
    velmora_use_warnings(${target})
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        SUFFIX ".clap"
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN TRUE)
    if(UNIX AND NOT APPLE)
        target_link_options(${target} PRIVATE
            "-Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/ClapExports.map"
            "-Wl,--no-undefined")
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/ClapExports.map")
    endif()
endfunction()

velmora_add_clap_module(Velmora_CLAP)
set_target_properties(Velmora_CLAP PROPERTIES
    OUTPUT_NAME "Velmora"
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/Velmora_artefacts/$<CONFIG>/CLAP")
