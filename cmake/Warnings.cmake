# The warnings our own code is held to, kept at zero. Third-party code answers to none of them:
# its headers come in as system includes, and JUCE's module sources (compiled into our targets)
# are built quietly.
add_library(velmora_warnings INTERFACE)
if(MSVC)
    # /W4 carries the shadowing warnings (C4456-C4459); C4365 is the signed/unsigned one.
    target_compile_options(velmora_warnings INTERFACE /W4 /w14365 /external:W0)
else()
    target_compile_options(velmora_warnings INTERFACE
        $<$<COMPILE_LANGUAGE:C,CXX>:-Wall -Wextra -Wshadow -Wsign-conversion>)
endif()
# The test command builds with warnings as errors, so the count stays at zero.
option(VELMORA_WARNINGS_AS_ERRORS "Treat the warnings our code is held to as errors" OFF)
if(VELMORA_WARNINGS_AS_ERRORS)
    target_compile_options(velmora_warnings INTERFACE $<IF:$<CXX_COMPILER_ID:MSVC>,/WX,-Werror>)
endif()

# Links the warnings into `target`; with JUCE, also keeps JUCE's own code out of them.
function(velmora_use_warnings target)
    target_link_libraries(${target} PRIVATE velmora_warnings)
    if(JUCE_MODULES_DIR)
        target_include_directories(${target} SYSTEM PRIVATE "${JUCE_MODULES_DIR}")
        file(GLOB_RECURSE juce_sources "${JUCE_MODULES_DIR}/*.cpp" "${JUCE_MODULES_DIR}/*.c")
        set_source_files_properties(${juce_sources} TARGET_DIRECTORY ${target}
            PROPERTIES COMPILE_OPTIONS "$<IF:$<CXX_COMPILER_ID:MSVC>,/w,-w>")
    endif()
endfunction()
