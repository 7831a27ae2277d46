// The built-in manual: its text, its layout and scrolling.
#include "EditorTestSupport.h"

namespace velmora
{
// Gives the tests references to the panel's content component, its attributed text and layout, the
// viewport, the title and the close button. Because these are live references, the tests can read
// state that resizing and scrolling change.
struct ManualPanelTestAccess
{
    static juce::Component& content (ManualPanel& p) { return *p.content; }
    static const juce::AttributedString& text (ManualPanel& p) { return p.content->text; }
    static const juce::TextLayout& layout (ManualPanel& p) { return p.content->layout; }
    static juce::Viewport& viewport (ManualPanel& p) { return p.viewport; }
    static juce::Component& title (ManualPanel& p) { return p.titleLabel; }
    static juce::Component& closeButton (ManualPanel& p) { return p.closeButton; }
};
} // namespace velmora

using namespace velmora;
using namespace velmora::test;
using ManualAccess = velmora::ManualPanelTestAccess;

// Checks the section table against the expected headings in order. It then checks that the built
// text alternates heading and body runs with fixed styles and leaves no character unstyled.
TEST (ManualPanel, TwelveSectionsInOrderWithTheirStyles)
{
    const char* const headings[] = { "The Equalizer", "Gain and Frequency", "Shelf", "Bandpass Filter (FLTR)",
                                     "EQ In", "Mono and Stereo", "Console", "Presets", "Input and Output",
                                     "NAM", "Help", "About" };
    // ASSERT rather than EXPECT: the loop indexes the twelve-entry headings array by numSections,
    // so a different count must stop the test before it reads past the array.
    ASSERT_EQ (ManualPanel::numSections, 12);
    for (int i = 0; i < ManualPanel::numSections; ++i)
    {
        EXPECT_STREQ (ManualPanel::sections[i].heading, headings[i]);
        // Every body byte must be below 0x80, so the bodies stay plain 7-bit ASCII; the heading is
        // streamed into the failure message to name the offending section.
        for (const char* c = ManualPanel::sections[i].body; *c != 0; ++c)
            EXPECT_LT (static_cast<unsigned char> (*c), 0x80) << headings[i];
    }

    ManualPanel panel;
    const auto& text = ManualAccess::text (panel);
    EXPECT_TRUE (text.getText().endsWith (".\n\n"));
    // Twelve sections give 24 attributes, one heading run and one body run each, so an even index
    // is a heading and an odd index is a body.
    ASSERT_EQ (text.getNumAttributes(), 24);
    int position = 0;
    for (int i = 0; i < text.getNumAttributes(); ++i)
    {
        const auto& attribute = text.getAttribute (i);
        const bool heading = i % 2 == 0;
        // Each run must start where the previous one ended, beginning at 0, and the last must end
        // at the text's length; together these leave no gaps or overlaps in the styling.
        EXPECT_EQ (attribute.range.getStart(), position);
        EXPECT_EQ (attribute.font.getHeight(), heading ? 15.0f : 13.0f);
        EXPECT_EQ (attribute.font.isBold(), heading);
        EXPECT_EQ (attribute.colour, juce::Colour (heading ? 0xfff2eee6 : 0xc7ffffff));
        position = attribute.range.getEnd();
    }
    EXPECT_EQ (position, text.getText().length());

    // Index 7 is Presets, 10 is Help and 11 is About, following the headings array above.
    const juce::String presets = ManualPanel::sections[7].body;
    EXPECT_FALSE (presets.contains ("AU"));
    EXPECT_TRUE (presets.contains ("shared across VST3 and CLAP"));
    const juce::String help = ManualPanel::sections[10].body;
    EXPECT_TRUE (help.startsWith ("Questions or problems? Email "));
    EXPECT_TRUE (help.endsWith ("@tarnwick.audio."));
    const juce::String about = ManualPanel::sections[11].body;
    for (const char* part : { "Velmora", "2026", "Tarnwick", "Neural Amp Modeler (NAM)", "MIT License",
                              "THIRD_PARTY_NOTICES.txt" })
        EXPECT_TRUE (about.contains (part)) << part;
}

TEST (ManualPanel, LayoutReflowsAndKeepsScrollPosition)
{
    ManualPanel panel;
    auto& viewport = ManualAccess::viewport (panel);
    auto& content = ManualAccess::content (panel);

    // At 420 by 640 with 16-pixel margins, the 100-wide close button sits against the right margin
    // (304 + 100 = 404 = 420 - 16) and the title fills the rest of the 30-pixel top row. The
    // viewport starts under that row at 46 and is 640 - 46 - 16 = 578 high.
    panel.setSize (420, 640);
    EXPECT_EQ (ManualAccess::closeButton (panel).getBounds(), juce::Rectangle<int> (304, 16, 100, 30));
    EXPECT_EQ (ManualAccess::title (panel).getBounds(), juce::Rectangle<int> (16, 16, 288, 30));
    EXPECT_EQ (viewport.getBounds(), juce::Rectangle<int> (16, 46, 388, 578));
    const auto narrowHeight = content.getHeight();
    // The content must be taller than the viewport here, or the wheel step below would have
    // nothing to scroll.
    EXPECT_GT (narrowHeight, viewport.getHeight());

    // The wheel scrolls although no bar is drawn.
    juce::MouseWheelDetails wheel { 0.0f, -1.0f, false, false, false };
    // A synthetic wheel event with a negative vertical delta is sent straight to the viewport to
    // scroll it down.
    viewport.useMouseWheelMoveIfNeeded (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {},
                                                          1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &viewport, &viewport,
                                                          juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1, false),
                                        wheel);
    const auto scrolled = viewport.getViewPositionY();
    EXPECT_GT (scrolled, 0);
    savePicture (panel, "manual-panel");

    // Laying out again at the same size must leave both the content height and the scroll offset
    // unchanged, so a repeated resize does not throw the reader back to the top.
    panel.setSize (420, 640);
    panel.resized();
    EXPECT_EQ (content.getHeight(), narrowHeight);
    EXPECT_EQ (viewport.getViewPositionY(), scrolled);

    panel.setSize (900, 640);
    // A wider viewport fits more words on a line, so the reflowed content needs fewer lines and
    // gets shorter.
    EXPECT_LT (content.getHeight(), narrowHeight);

    // Too narrow for text: one word per line instead of a failure; "Close" takes the title row.
    panel.setSize (80, 640);
    // At width 80 the close button takes the whole row between the margins (80 - 2 * 16 = 48) and
    // the title is squeezed to zero width.
    EXPECT_EQ (ManualAccess::closeButton (panel).getBounds(), juce::Rectangle<int> (16, 16, 48, 30));
    EXPECT_EQ (ManualAccess::title (panel).getWidth(), 0);
    // With one word per line the text runs longer than at width 420.
    EXPECT_GT (content.getHeight(), narrowHeight);
}
