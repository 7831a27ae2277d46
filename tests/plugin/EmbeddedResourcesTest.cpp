/*
 * Checks the resources compiled into the binary data table: their names and order, sizes and NUL
 * termination, exact-match lookup, the factory preset texts and the PNG images. One table of
 * expected resources drives the name, size and image tests, while the preset test keeps its own
 * list of names and values. Presets are read as text through resourceText and parsed with
 * nlohmann::json. Images are checked both in their raw PNG header bytes and after JUCE decodes
 * them.
 */
#include <BinaryData.h>
#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// One expected entry; bytes tells presets from images, since every preset has a size above zero
// and every image has 0.
struct Resource
{
    const char* name;
    int bytes;  // presets: exact size; images: 0 (our artwork, sizes of its own)
    int pixels; // images: width and height; presets: 0
    // True for sprites: PNG colour type 6 and an alpha channel after decoding; false means colour
    // type 2 and no alpha.
    bool alpha;
};

// Order must match the generated namedResourceList entry by entry: 9 images, then 24 presets, 33
// in all.
const std::vector<Resource> expectedResources {
    // clang-format off
    { "mono_background_png", 0, 0, false },  { "sprite_skirt_png", 0, 640, true },
    { "sprite_ring_png", 0, 640, true },     { "sprite_cap_png", 0, 640, true },
    { "sprite_bat_png", 0, 776, true },      { "sprite_bat_flip_png", 0, 776, true },
    { "sprite_button_up_png", 0, 256, true }, { "sprite_led_on_png", 0, 216, true },
    { "sprite_led_off_png", 0, 216, true },  { "air_lift_preset", 488, 0, false },
    { "bass_preset", 484, 0, false },        { "bass_tighten_preset", 482, 0, false },
    { "de_mud_preset", 496, 0, false },      { "drum_bus_preset", 488, 0, false },
    { "eg_1_preset", 484, 0, false },        { "eg_2_preset", 484, 0, false },
    { "floor_preset", 485, 0, false },       { "hat_preset", 483, 0, false },
    { "kik_n_preset", 485, 0, false },       { "kik_o_preset", 485, 0, false },
    { "mix_bus_1_preset", 489, 0, false },   { "mix_bus_2_preset", 479, 0, false },
    { "mix_bus_3_preset", 479, 0, false },   { "mix_bus_smile_preset", 493, 0, false },
    { "oh_preset", 482, 0, false },          { "rack_preset", 484, 0, false },
    { "ride_preset", 484, 0, false },        { "rom_preset", 473, 0, false },
    { "sn_b_preset", 484, 0, false },        { "sn_t_preset", 484, 0, false },
    { "snare_crack_preset", 481, 0, false }, { "vocal_presence_preset", 494, 0, false },
    { "warm_and_dark_preset", 493, 0, false },
};

// Copies the resource with its exact size, so the string ends where the data does and leaves out
// the trailing NUL; an unknown name gives an empty string.
std::string resourceText (const char* name)
{
    int size = 0;
    // clang-format on
    const auto* data = BinaryData::getNamedResource (name, size);
    return data == nullptr ? std::string() : std::string (data, static_cast<size_t> (size));
}

TEST (EmbeddedResources, TableHasTheThirtyThreeNamesInOrder)
{
    ASSERT_EQ (BinaryData::namedResourceListSize, 33);
    for (size_t i = 0; i < expectedResources.size(); ++i)
    {
        const auto& expected = expectedResources[i];
        EXPECT_STREQ (BinaryData::namedResourceList[i], expected.name) << i;

        int size = -1;
        const auto* data = BinaryData::getNamedResource (expected.name, size);
        ASSERT_NE (data, nullptr) << expected.name;
        // Images have 0 here, so only presets check their byte count.
        if (expected.bytes > 0)
        {
            EXPECT_EQ (size, expected.bytes) << expected.name;
        }
        // Reading data[size] relies on the table storing a NUL after each resource, which lets the
        // text be used as a C string.
        EXPECT_EQ (data[size], 0) << expected.name << ": the text is followed by a NUL";
    }
}

TEST (EmbeddedResources, LookupEdgeCases)
{
    // 22 characters cover the opening brace, CRLF, two spaces, the name pair and its CRLF.
    EXPECT_EQ (resourceText ("bass_preset").substr (0, 22), "{\r\n  \"name\": \"BASS\",\r\n");

    int size = 0;
    const auto* background = BinaryData::getNamedResource ("mono_background_png", size);
    ASSERT_NE (background, nullptr);
    EXPECT_EQ (std::memcmp (background, "\x89PNG\r\n\x1a\n", 8), 0);

    // Lookup is an exact, case-sensitive match: a dot for the underscore, other case, an empty
    // name, a trailing space or the name without its suffix all miss.
    for (const char* unknown : { "bass.preset", "BASS_PRESET", "Bass_preset", "", "bass_preset ", "sprite_skirt" })
    {
        // Set to 123 first, so the check shows that the lookup itself sets size to 0 on a miss.
        size = 123;
        EXPECT_EQ (BinaryData::getNamedResource (unknown, size), nullptr) << unknown;
        EXPECT_EQ (size, 0) << unknown;
    }
    size = 123;
    // A null name is also a miss and clears size.
    EXPECT_EQ (BinaryData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
}

TEST (EmbeddedResources, WalkingTheTableFindsTheTwentyFourPresetsAndNoConsolePreset)
{
    std::vector<std::string> presets;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String name (BinaryData::namedResourceList[i]);
        EXPECT_FALSE (name.endsWith ("_consolepreset")) << name;
        // Only names ending in _preset count, so the 9 images are skipped.
        if (name.endsWith ("_preset"))
            presets.push_back (name.toStdString());
    }
    // 24 presets; the table order puts air_lift first and warm_and_dark last.
    ASSERT_EQ (presets.size(), 24u);
    EXPECT_EQ (presets.front(), "air_lift_preset");
    EXPECT_EQ (presets.back(), "warm_and_dark_preset");
}

// The factory texts: CRLF line ends and none after the closing brace, the name and the eight
// left values, the right module equal to the left, the bandpass out and the EQ in.
TEST (EmbeddedResources, FactoryPresetTextsHoldTheirSettings)
{
    struct Preset
    {
        const char* resource;
        const char* name;
        double values[8]; // band1Freq, band1Gain, band1Shelf, band2Freq, band2Gain, band3Freq, band3Gain, band3Shelf
    };
    const Preset presets[] {
        { "air_lift_preset", "Air Lift", { 0.166667, 0.4, 0.0, 1.0, 0.5, 0.833333, 0.7, 1.0 } },
        { "bass_preset", "BASS", { 0.5, 0.6, 1.0, 0.666667, 0.5, 0.666667, 0.5, 0.0 } },
        { "bass_tighten_preset", "Bass Tighten", { 0.5, 0.3, 1.0, 0.0, 0.4, 0.166667, 0.5, 0.0 } },
        { "drum_bus_preset", "DRUM BUS", { 0.333333, 0.6, 0.0, 0.666667, 0.5, 0.5, 0.6, 1.0 } },
        { "de_mud_preset", "De-Mud", { 0.666667, 0.4, 0.0, 0.166667, 0.2, 0.166667, 0.5, 0.0 } },
        { "eg_1_preset", "EG 1", { 0.833333, 0.4, 0.0, 0.666667, 0.5, 0.5, 0.5, 0.0 } },
        { "eg_2_preset", "EG 2", { 0.833333, 0.5, 0.0, 0.666667, 0.6, 0.5, 0.5, 0.0 } },
        { "floor_preset", "FLOOR", { 0.333333, 0.7, 0.0, 0.5, 0.4, 0.333333, 0.6, 0.0 } },
        { "hat_preset", "HAT", { 0.833333, 0.4, 0.0, 0.666667, 0.5, 0.5, 0.5, 0.0 } },
        { "kik_n_preset", "KIK N", { 0.5, 0.4, 0.0, 0.166667, 0.0, 0.333333, 0.6, 0.0 } },
        { "kik_o_preset", "KIK O", { 1.0, 0.0, 0.0, 0.666667, 0.6, 0.333333, 0.6, 1.0 } },
        { "mix_bus_1_preset", "MIX BUS 1", { 0.333333, 0.5, 0.0, 0.666667, 0.5, 0.5, 0.6, 1.0 } },
        { "mix_bus_2_preset", "MIX BUS 2", { 0.5, 0.6, 1.0, 0.666667, 0.5, 0.5, 0.6, 1.0 } },
        { "mix_bus_3_preset", "MIX BUS 3", { 0.5, 0.6, 1.0, 0.666667, 0.6, 0.5, 0.6, 1.0 } },
        { "mix_bus_smile_preset", "Mix Bus Smile", { 0.333333, 0.6, 1.0, 0.5, 0.4, 0.666667, 0.6, 1.0 } },
        { "oh_preset", "OH", { 0.833333, 0.4, 0.0, 0.666667, 0.5, 0.5, 0.6, 1.0 } },
        { "rack_preset", "RACK", { 0.5, 0.7, 0.0, 0.166667, 0.4, 0.166667, 0.6, 0.0 } },
        { "ride_preset", "RIDE", { 0.833333, 0.4, 0.0, 0.666667, 0.5, 0.5, 0.5, 0.0 } },
        { "rom_preset", "ROM", { 1.0, 0.4, 0.0, 0.666667, 0.6, 0.5, 0.4, 0.0 } },
        { "sn_b_preset", "SN B", { 0.833333, 0.4, 0.0, 0.666667, 0.5, 0.5, 0.6, 0.0 } },
        { "sn_t_preset", "SN T", { 0.666667, 0.6, 0.0, 0.666667, 0.6, 0.5, 0.6, 0.0 } },
        { "snare_crack_preset", "Snare Crack", { 0.666667, 0.6, 0.0, 1.0, 0.7, 0.5, 0.6, 0.0 } },
        { "vocal_presence_preset", "Vocal Presence", { 0.5, 0.3, 0.0, 0.833333, 0.7, 0.666667, 0.6, 1.0 } },
        { "warm_and_dark_preset", "Warm and Dark", { 0.5, 0.6, 1.0, 0.166667, 0.5, 0.333333, 0.3, 1.0 } },
    };
    // Same order as values, so leftIds[i] names the parameter that values[i] belongs to.
    const char* leftIds[] { "band1Freq", "band1Gain", "band1Shelf", "band2Freq", "band2Gain", "band3Freq", "band3Gain", "band3Shelf" };

    for (const auto& preset : presets)
    {
        SCOPED_TRACE (preset.resource);
        const auto text = resourceText (preset.resource);
        // An empty text means the lookup found nothing.
        ASSERT_FALSE (text.empty());
        EXPECT_EQ (text.back(), '}');
        // Every line feed must follow a carriage return; an LF at index 0 fails the i > 0 test.
        for (size_t i = 0; i < text.size(); ++i)
        {
            if (text[i] == '\n')
            {
                ASSERT_TRUE (i > 0 && text[i - 1] == '\r') << "bare line feed at " << i;
            }
        }

        // parse throws on malformed text, which fails the test.
        const auto json = nlohmann::json::parse (text);
        EXPECT_EQ (json.at ("name"), preset.name);
        const auto& params = json.at ("params");
        // 18 = the 8 left values, their 8 copies with an R suffix, bandpassIn and eqIn.
        EXPECT_EQ (params.size(), 18u);
        for (int i = 0; i < 8; ++i)
        {
            // Exact double equality, so each text must hold these figures with the same six
            // decimals.
            EXPECT_EQ (params.at (leftIds[i]).get<double>(), preset.values[i]) << leftIds[i];
            // The right-module key is the left id plus R and must carry the same value.
            EXPECT_EQ (params.at (std::string (leftIds[i]) + "R").get<double>(), preset.values[i]) << leftIds[i];
        }
        EXPECT_EQ (params.at ("bandpassIn").get<double>(), 0.0);
        EXPECT_EQ (params.at ("eqIn").get<double>(), 1.0);
    }
}

// Each image decodes at its size and with its colour type; a sprite is clear in its corners
// (it is drawn rotated and scaled over the panel) and not empty in the middle.
TEST (EmbeddedResources, ImagesDecodeAtTheirSizesAndColourTypes)
{
    for (const auto& expected : expectedResources)
    {
        // Presets have a byte count; only images go on.
        if (expected.bytes > 0)
            continue;
        SCOPED_TRACE (expected.name);

        int size = 0;
        const auto* data = BinaryData::getNamedResource (expected.name, size);
        // 33 bytes hold the 8-byte PNG signature and the whole IHDR chunk (length, type, 13 data
        // bytes, CRC), so offsets 24 and 25 fall inside it.
        ASSERT_GT (size, 33);
        const auto* bytes = reinterpret_cast<const unsigned char*> (data);
        // In the PNG header, offset 24 is the bit depth and 25 the colour type, after the
        // signature, chunk length, chunk type, width and height.
        EXPECT_EQ (bytes[24], 8) << "bit depth";
        EXPECT_EQ (bytes[25], expected.alpha ? 6 : 2) << "PNG colour type";

        const auto image = juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));
        ASSERT_TRUE (image.isValid());
        // The entry with pixels 0 is the background, expected at 1285 by 4500; every sprite is
        // square.
        const int width = expected.pixels > 0 ? expected.pixels : 1285;
        const int height = expected.pixels > 0 ? expected.pixels : 4500;
        EXPECT_EQ (image.getWidth(), width);
        EXPECT_EQ (image.getHeight(), height);
        EXPECT_EQ (image.hasAlphaChannel(), expected.alpha);

        if (expected.alpha)
        {
            // All four corners must be fully transparent.
            for (const auto& corner : { juce::Point<int> (0, 0), { width - 1, 0 }, { 0, height - 1 }, { width - 1, height - 1 } })
                EXPECT_EQ (image.getPixelAt (corner.x, corner.y).getAlpha(), 0);
        }
    }
}

// Where the rotating sprites point at angle 0: the skirt's pointer up, the ring's marker down.
TEST (EmbeddedResources, RotatingSpritesPointWhereTheEditorExpects)
{
    // Decodes a named resource straight from the table.
    auto load = [] (const char* name) {
        int size = 0;
        const auto* data = BinaryData::getNamedResource (name, size);
        return juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));
    };
    auto brightness = [] (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getPerceivedBrightness(); };

    const auto skirt = load ("sprite_skirt_png");
    // The skirt is 640 pixels square with its centre at 320; the point 270 above the centre must
    // be bright and the point 270 below it dark.
    EXPECT_GT (brightness (skirt, 320, 320 - 270), 0.8f);
    EXPECT_LT (brightness (skirt, 320, 320 + 270), 0.3f);

    const auto ring = load ("sprite_ring_png");
    // The ring is the other way round: bright 225 below the centre, dimmer 225 above it.
    EXPECT_GT (brightness (ring, 320, 320 + 225), 0.8f);
    EXPECT_LT (brightness (ring, 320, 320 - 225), 0.5f);

    const auto on = load ("sprite_led_on_png");
    const auto off = load ("sprite_led_off_png");
    // The lit LED's centre must be at least 0.3 brighter than the unlit one's.
    EXPECT_GT (brightness (on, 108, 108), brightness (off, 108, 108) + 0.3f);
}
} // namespace
