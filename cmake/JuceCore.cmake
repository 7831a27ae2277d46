# JUCE's modules compiled into a static library, with their definitions and include
# paths passed on to whatever links it.
set(VELMORA_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_INCLUDE_ZLIB_CODE=0
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_MODAL_LOOPS_PERMITTED=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
if(WIN32)
    # Windows fetches over JUCE's native WinINet path; curl, FLAC and Ogg are Linux-only here.
    list(TRANSFORM VELMORA_JUCE_DEFINITIONS REPLACE "^(JUCE_USE_CURL|JUCE_USE_FLAC|JUCE_USE_OGGVORBIS)=1$" "\\1=0")
endif()

function(velmora_link_juce target)
    target_link_libraries(${target}
        PRIVATE
            juce::juce_audio_utils
            juce::juce_dsp
        PUBLIC
            juce::juce_recommended_config_flags
            juce::juce_recommended_lto_flags
            PkgConfig::VELMORA_SYSTEM_CODECS)
    target_compile_definitions(${target} PUBLIC ${VELMORA_JUCE_DEFINITIONS})
    target_compile_definitions(${target} INTERFACE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
    target_include_directories(${target} INTERFACE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    if(NOT WIN32)
        find_package(CURL REQUIRED)
        target_link_libraries(${target} PUBLIC CURL::libcurl)
    endif()
    set_target_properties(${target} PROPERTIES
        POSITION_INDEPENDENT_CODE TRUE
        VISIBILITY_INLINES_HIDDEN TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
endfunction()
