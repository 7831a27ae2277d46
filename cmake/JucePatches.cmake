# Debian's JUCE is used as it is, except where its code has a plain fault that our modules
# would carry. Each fix patches a copy of the affected file in an overlay folder of the build
# tree, which the affected target searches before JUCE's own modules. Configuring fails when a
# patch no longer applies, so a JUCE update is noticed and the patch dropped.
find_program(VELMORA_PATCH_PROGRAM patch)
if(NOT VELMORA_PATCH_PROGRAM)
    message(FATAL_ERROR "The 'patch' program is needed to apply cmake/juce-patches (apt-get install patch)")
endif()

set(VELMORA_JUCE_OVERLAY "${CMAKE_BINARY_DIR}/juce-overlay")

# Copies JUCE's file at `relative_path` (below the modules folder) into the overlay and applies
# `patch_file` to the copy.
function(velmora_patch_juce_file relative_path patch_file)
    set(original "${JUCE_MODULES_DIR}/${relative_path}")
    set(work "${CMAKE_BINARY_DIR}/juce-overlay-work")
    file(REMOVE_RECURSE "${work}")
    get_filename_component(work_dir "${work}/${relative_path}" DIRECTORY)
    file(MAKE_DIRECTORY "${work_dir}")
    file(COPY_FILE "${original}" "${work}/${relative_path}")
    execute_process(
        COMMAND "${VELMORA_PATCH_PROGRAM}" --batch --forward --silent -p1 -d "${work}" -i "${patch_file}"
        RESULT_VARIABLE result
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "JUCE patch ${patch_file} no longer applies to ${original}:\n${output}\n"
                            "Check whether this JUCE version carries the fix; if so, remove the patch.")
    endif()
    # Only a changed result touches the overlay, so reconfiguring rebuilds nothing.
    get_filename_component(overlay_dir "${VELMORA_JUCE_OVERLAY}/${relative_path}" DIRECTORY)
    file(MAKE_DIRECTORY "${overlay_dir}")
    file(COPY_FILE "${work}/${relative_path}" "${VELMORA_JUCE_OVERLAY}/${relative_path}" ONLY_IF_DIFFERENT)
    file(REMOVE_RECURSE "${work}")
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch_file}" "${original}")
endfunction()

velmora_patch_juce_file(juce_audio_processors/format_types/juce_VST3Common.h
    "${PROJECT_SOURCE_DIR}/cmake/juce-patches/vst3-input-mapping-by-reference.patch")
