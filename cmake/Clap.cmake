# Velmora.clap: our own CLAP layer (source/clap) around the same core library as the VST3.
file(GLOB VELMORA_CLAP_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/source/clap/*.cpp" "${PROJECT_SOURCE_DIR}/source/clap/*.h")
add_library(Velmora_CLAP MODULE ${VELMORA_CLAP_SOURCES})
target_link_libraries(Velmora_CLAP PRIVATE velmora_core)
set_target_properties(Velmora_CLAP PROPERTIES
    OUTPUT_NAME "Velmora"
    PREFIX ""
    SUFFIX ".clap"
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/Velmora_artefacts/$<CONFIG>/CLAP"
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN TRUE)
if(UNIX AND NOT APPLE)
    # Only clap_entry leaves the module, and every symbol must resolve at link time.
    target_link_options(Velmora_CLAP PRIVATE
        "-Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/ClapExports.map"
        "-Wl,--no-undefined")
    set_property(TARGET Velmora_CLAP APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/ClapExports.map")
endif()
