# The named resources the plug-in carries: the module images, then the factory presets in
# alphabetical order. The order here is the order of BinaryData::namedResourceList.
set(VELMORA_IMAGE_RESOURCES
    mono_background.png
    sprite_skirt.png
    sprite_ring.png
    sprite_cap.png
    sprite_bat.png
    sprite_bat_flip.png
    sprite_button_up.png
    sprite_led_on.png
    sprite_led_off.png)
set(VELMORA_PRESET_RESOURCES
    air_lift bass bass_tighten de_mud drum_bus eg_1 eg_2 floor hat kik_n kik_o mix_bus_1 mix_bus_2
    mix_bus_3 mix_bus_smile oh rack ride rom sn_b sn_t snare_crack vocal_presence warm_and_dark)

set(VELMORA_BINARY_DATA_FILES "")
foreach(image IN LISTS VELMORA_IMAGE_RESOURCES)
    list(APPEND VELMORA_BINARY_DATA_FILES "${PROJECT_SOURCE_DIR}/resources/images/${image}")
endforeach()
foreach(preset IN LISTS VELMORA_PRESET_RESOURCES)
    list(APPEND VELMORA_BINARY_DATA_FILES "${PROJECT_SOURCE_DIR}/resources/presets/${preset}.preset")
endforeach()

juce_add_binary_data(velmora_binary_data SOURCES ${VELMORA_BINARY_DATA_FILES})
# JUCE's rule only watches its list of file names; regenerate when a file's contents change too.
add_custom_command(OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_velmora_binary_data/JuceLibraryCode/BinaryData1.cpp"
    APPEND DEPENDS ${VELMORA_BINARY_DATA_FILES})
