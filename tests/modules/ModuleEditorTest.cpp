// The built VST3 module's editor in a window of the test host, as a DAW opens it: what the host
// sets must reach the screen, through the editor's timer and the system's painting. Needs a
// display (an X display with a window manager on Linux).

#include "velmora_host/EditorPicture.h"
#include "velmora_host/HostedPlugin.h"

#include <gtest/gtest.h>

namespace
{
using velmora::host::EditorWindow;
using velmora::host::HostedPlugin;

// Where a mono editor draws a part of its module: design units of the module artwork
// (1285 x 4500), scaled uniformly into the window under the 38-pixel header and centred.
struct Part
{
    const char* name;
    juce::Point<float> centre;
    float radius;
};

// clang-format off
const Part midKnob   { "Mid knob",       { 642.5f, 1900.0f }, 250.0f };
const Part highKnob  { "High knob",      { 642.5f, 882.8f },  306.0f };
const Part lever     { "bandpass lever", { 295.0f, 3661.0f }, 150.0f };
const Part lamp      { "EQ IN lamp",     { 986.6f, 3610.4f }, 80.0f };
const Part eqInButton { "EQ IN button",  { 973.1f, 3988.3f }, 120.0f };
// clang-format on

juce::Rectangle<int> areaOf (const Part& part, const juce::Image& picture)
{
    constexpr float header = 38.0f, width = 1285.0f, height = 4500.0f;
    const auto areaHeight = static_cast<float> (picture.getHeight()) - header;
    const auto scale = std::min (static_cast<float> (picture.getWidth()) / width, areaHeight / height);
    const juce::Point<float> origin { static_cast<float> (picture.getWidth() / 2) - width * scale / 2.0f,
                                      header + (areaHeight - height * scale) / 2.0f };
    const auto centre = origin + part.centre * scale;
    const auto radius = part.radius * scale;
    return juce::Rectangle<float> (centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius)
        .getSmallestIntegerContainer();
}

// Pixels of the part's area that differ between two pictures of the same size.
int changedPixels (const juce::Image& a, const juce::Image& b, const Part& part)
{
    int changed = 0;
    const auto area = areaOf (part, a);
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            changed += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return changed;
}

int pixelsIn (const Part& part, const juce::Image& picture)
{
    const auto area = areaOf (part, picture);
    return area.getWidth() * area.getHeight();
}

// Kept beside the test's build folder for a look at what failed.
void keep (const juce::Image& picture, const juce::String& name)
{
    const auto file = juce::File (VELMORA_MODULE_PICTURE_DIR).getChildFile (name + ".png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (picture, out);
}

class ModuleEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (plugin.getError().isEmpty()) << plugin.getError();
        ASSERT_TRUE (plugin.setChannels (1));
        // The layout takes effect on activation, as in a DAW before it opens a window.
        plugin.prepare();
    }
    void TearDown() override { plugin.release(); }

    // Opens the editor, lets it settle and returns a picture of it; closes it again unless
    // `window` is given to keep it.
    juce::Image pictureOfEditor (std::unique_ptr<EditorWindow>* window = nullptr)
    {
        auto opened = std::make_unique<EditorWindow> (plugin.getInstance());
        EXPECT_EQ (opened->getError(), "");
        if (opened->getError().isNotEmpty())
            return {};
        opened->settle();
        const auto picture = opened->grab();
        EXPECT_TRUE (picture.isValid()) << "the window's pixels cannot be read";
        if (window != nullptr)
            *window = std::move (opened);
        return picture;
    }

    void setFromTheHost()
    {
        const std::pair<const char*, const char*> changes[] = { { "Band 2 Gain (Mid)", "+12 dB" },
                                                                { "Bandpass Filter", "On" },
                                                                { "EQ In", "Off" } };
        for (const auto& [name, text] : changes)
            ASSERT_EQ (plugin.setParameterText (name, text), "") << name;
    }

    HostedPlugin plugin { juce::File (VELMORA_VST3_PATH), 48000.0, 512 };
};
} // namespace

// Host automation while the window is open, as a DAW plays it back: the knob, the lever and
// the lamp move, and nothing else does. A newly opened editor then shows the same.
TEST_F (ModuleEditor, ValuesTheHostSetsReachTheScreen)
{
    std::unique_ptr<EditorWindow> window;
    const auto before = pictureOfEditor (&window);
    ASSERT_TRUE (before.isValid());
    setFromTheHost();
    // The slowest animation (lever and lamp) settles in 18 ticks of 16 ms.
    EditorWindow::pump (std::chrono::milliseconds (600));
    const auto after = window->grab();
    window.reset();
    keep (before, "open-at-defaults");
    keep (after, "after-host-changes");
    ASSERT_EQ (after.getBounds(), before.getBounds());

    for (const auto* part : { &midKnob, &lever, &lamp, &eqInButton })
        EXPECT_GT (changedPixels (before, after, *part), pixelsIn (*part, before) / 20) << part->name << " did not move";
    EXPECT_EQ (changedPixels (before, after, highKnob), 0) << "the High knob moved";

    const auto reopened = pictureOfEditor();
    ASSERT_TRUE (reopened.isValid());
    keep (reopened, "reopened");
    ASSERT_EQ (reopened.getBounds(), before.getBounds());
    for (const auto* part : { &midKnob, &highKnob, &lever, &lamp, &eqInButton })
        EXPECT_EQ (changedPixels (after, reopened, *part), 0) << part->name << " differs in a new editor";
}
