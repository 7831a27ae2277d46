// Sizes and offsets of the CLAP structures, worked out by hand from the C declarations
// for the x86-64 and AArch64 ABIs: a wrong field order or type breaks real hosts.
#include "clap/ClapAbi.h"
#include <gtest/gtest.h>
#include <cstddef>
#include <cstring>

// Each offset below assumes 8-byte pointers, so a 32-bit build stops here at compile time rather
// than failing on the numbers further down.
static_assert (sizeof (void*) == 8, "layouts below are for 64-bit targets");

static_assert (sizeof (clap_version_t) == 12);
// The 12-byte version is padded to 16 so that the first function pointer sits on an 8-byte
// boundary.
static_assert (offsetof (clap_plugin_entry_t, init) == 16 && sizeof (clap_plugin_entry_t) == 40);
static_assert (offsetof (clap_plugin_descriptor_t, id) == 16 && offsetof (clap_plugin_descriptor_t, version) == 64
               && offsetof (clap_plugin_descriptor_t, features) == 80 && sizeof (clap_plugin_descriptor_t) == 88);
static_assert (offsetof (clap_host_t, host_data) == 16 && offsetof (clap_host_t, get_extension) == 56
               && offsetof (clap_host_t, request_callback) == 80 && sizeof (clap_host_t) == 88);
static_assert (offsetof (clap_plugin_t, init) == 16 && offsetof (clap_plugin_t, process) == 72
               && offsetof (clap_plugin_t, on_main_thread) == 88 && sizeof (clap_plugin_t) == 96);
static_assert (sizeof (clap_plugin_factory_t) == 24);
// Two 32-bit fields take 8 bytes and the 16-bit space id takes 2, so type starts at 10. The 32-bit
// flags end the header at 16.
static_assert (sizeof (clap_event_header_t) == 16 && offsetof (clap_event_header_t, type) == 10);
// After param_id at 16, the cookie pointer is padded from 20 to 24. The 16-bit key sits at 40, and
// the double value is padded to 48, for 56 bytes in all.
static_assert (offsetof (clap_event_param_value_t, param_id) == 16 && offsetof (clap_event_param_value_t, cookie) == 24
               && offsetof (clap_event_param_value_t, note_id) == 32 && offsetof (clap_event_param_value_t, key) == 40
               && offsetof (clap_event_param_value_t, value) == 48 && sizeof (clap_event_param_value_t) == 56);
static_assert (sizeof (clap_event_param_gesture_t) == 20);
static_assert (offsetof (clap_audio_buffer_t, channel_count) == 16 && offsetof (clap_audio_buffer_t, constant_mask) == 24
               && sizeof (clap_audio_buffer_t) == 32);
// frames_count follows the 8-byte steady time. The transport pointer is padded from 12 to 16.
static_assert (offsetof (clap_process_t, frames_count) == 8 && offsetof (clap_process_t, transport) == 16
               && offsetof (clap_process_t, audio_inputs_count) == 40 && offsetof (clap_process_t, in_events) == 48
               && sizeof (clap_process_t) == 64);
// id takes 4 bytes and the name 256, so flags start at 260. The port_type pointer is padded from
// 268 to 272.
static_assert (offsetof (clap_audio_port_info_t, flags) == 260 && offsetof (clap_audio_port_info_t, port_type) == 272
               && offsetof (clap_audio_port_info_t, in_place_pair) == 280 && sizeof (clap_audio_port_info_t) == 288);
static_assert (offsetof (clap_audio_ports_config_t, input_port_count) == 260
               && offsetof (clap_audio_ports_config_t, has_main_input) == 268
               && offsetof (clap_audio_ports_config_t, main_input_channel_count) == 272
               && offsetof (clap_audio_ports_config_t, main_input_port_type) == 280
               && offsetof (clap_audio_ports_config_t, has_main_output) == 288
               && offsetof (clap_audio_ports_config_t, main_output_port_type) == 296
               && sizeof (clap_audio_ports_config_t) == 304);
// The 256-byte name runs from 16 to 272 and the 1024-byte module path from 272 to 1296. The three
// doubles that follow make 1320.
static_assert (offsetof (clap_param_info_t, cookie) == 8 && offsetof (clap_param_info_t, name) == 16
               && offsetof (clap_param_info_t, module) == 272 && offsetof (clap_param_info_t, min_value) == 1296
               && sizeof (clap_param_info_t) == 1320);
static_assert (sizeof (clap_plugin_params_t) == 48 && sizeof (clap_plugin_gui_t) == 120);
// The api string pointer comes first, then the union of window handles at 8.
static_assert (offsetof (clap_window_t, x11) == 8 && sizeof (clap_window_t) == 16);
// Three one-byte flags come first, so the first 32-bit field is aligned up to 4.
static_assert (offsetof (clap_gui_resize_hints_t, aspect_ratio_width) == 4 && sizeof (clap_gui_resize_hints_t) == 12);

// A host and a plug-in find each other's extensions by comparing these strings, so one wrong
// character leaves an extension unfound.
TEST (ClapAbi, ExtensionIdsAreTheRegisteredStrings)
{
    const std::pair<const char*, const char*> ids[] = {
        { CLAP_PLUGIN_FACTORY_ID, "clap.plugin-factory" },
        { CLAP_EXT_AUDIO_PORTS, "clap.audio-ports" },
        { CLAP_EXT_AUDIO_PORTS_CONFIG, "clap.audio-ports-config" },
        { CLAP_EXT_PARAMS, "clap.params" },
        { CLAP_EXT_STATE, "clap.state" },
        { CLAP_EXT_LATENCY, "clap.latency" },
        { CLAP_EXT_TAIL, "clap.tail" },
        { CLAP_EXT_RENDER, "clap.render" },
        { CLAP_EXT_GUI, "clap.gui" },
        { CLAP_EXT_TIMER_SUPPORT, "clap.timer-support" },
        { CLAP_EXT_POSIX_FD_SUPPORT, "clap.posix-fd-support" },
        { CLAP_WINDOW_API_X11, "x11" },
        { CLAP_PORT_STEREO, "stereo" },
        { CLAP_PORT_MONO, "mono" },
    };
    for (const auto& [declared, expected] : ids)
        EXPECT_STREQ (declared, expected);
    // Event types and flag bits travel as plain numbers: IS_AUTOMATABLE is bit 5, 1 << 5 = 32, and
    // IS_STEPPED is bit 0.
    EXPECT_EQ (CLAP_EVENT_PARAM_VALUE, 5);
    EXPECT_EQ (CLAP_EVENT_PARAM_GESTURE_BEGIN, 7);
    EXPECT_EQ (CLAP_EVENT_PARAM_GESTURE_END, 8);
    EXPECT_EQ (CLAP_PARAM_IS_STEPPED, 1);
    EXPECT_EQ (CLAP_PARAM_IS_AUTOMATABLE, 32);
    EXPECT_EQ (CLAP_PROCESS_CONTINUE, 1);
}
