# Velmora.vst3: a thin module around the core library.
juce_add_plugin(Velmora
    PRODUCT_NAME "Velmora"
    COMPANY_NAME "Tarnwick"
    BUNDLE_ID "com.tarnwick.velmora"
    VERSION ${PROJECT_VERSION}
    PLUGIN_MANUFACTURER_CODE Trnw
    PLUGIN_CODE Vlmr
    FORMATS VST3
    VST3_CATEGORIES Fx EQ
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    NEEDS_CURL TRUE
    NEEDS_WEB_BROWSER FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE)
target_link_libraries(Velmora PRIVATE velmora_core)
velmora_use_warnings(Velmora)
velmora_use_warnings(Velmora_VST3)

# The VST3 client compiles against the patched JUCE files first.
include(cmake/JucePatches.cmake)
target_include_directories(Velmora_VST3 SYSTEM BEFORE PRIVATE "${VELMORA_JUCE_OVERLAY}")
