# Every file in resources/data becomes velmora::resources::<name> and <name>Size,
# where <name> is the file name without extension in lowerCamelCase.
function(velmora_embed_resources target)
    file(GLOB resourceFiles CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/resources/data/*")
    set(outDir "${CMAKE_BINARY_DIR}/generated/resources")
    file(MAKE_DIRECTORY "${outDir}")
    set(declarations "")
    foreach(input IN LISTS resourceFiles)
        get_filename_component(stem "${input}" NAME_WE)
        string(REGEX REPLACE "[^A-Za-z0-9]+" "_" stem "${stem}")
        string(REGEX MATCHALL "[A-Za-z0-9]+" words "${stem}")
        set(symbol "")
        foreach(word IN LISTS words)
            if(symbol STREQUAL "")
                string(TOLOWER "${word}" word)
                set(symbol "${word}")
            else()
                string(SUBSTRING "${word}" 0 1 first)
                string(SUBSTRING "${word}" 1 -1 rest)
                string(TOUPPER "${first}" first)
                set(symbol "${symbol}${first}${rest}")
            endif()
        endforeach()
        set(output "${outDir}/${symbol}.cpp")
        add_custom_command(OUTPUT "${output}"
            COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
                    -P "${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake"
            DEPENDS "${input}" "${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake"
            VERBATIM)
        target_sources(${target} PRIVATE "${output}")
        string(APPEND declarations "extern const unsigned char ${symbol}[];\nextern const std::size_t ${symbol}Size;\n")
    endforeach()
    file(CONFIGURE OUTPUT "${outDir}/VelmoraResources.h" CONTENT
"// Generated: the embedded data files.\n#pragma once\n#include <cstddef>\nnamespace velmora::resources {\n${declarations}}\n")
    target_include_directories(${target} PUBLIC "${outDir}")
endfunction()
