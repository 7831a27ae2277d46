/*
 * Shows the plug-in's manual as one scrolling block of styled text under a title and a close
 * button. The fixed sections table is turned once, in the constructor, into an attributed string
 * held by the Content component, which the viewport scrolls. Each resized call lays the text out
 * again at the viewport's width, then sets Content's height to fit it. Content is created in the
 * constructor, and resized relies on it being there.
 */
#include "editor/ManualPanel.h"

#include "editor/Controls.h"

#include <cmath>

namespace velmora
{
// Sections appear in the order written here. An array of numSections entries takes no more
// initializers than that, and any missing ones are value-initialized with null pointers, which
// buildManualText treats as empty text.
const ManualPanel::Section ManualPanel::sections[numSections] = {
    { "The Equalizer",
      "Velmora is a three-band program equalizer: low (LF), mid (MF) and high (HF), each with a stepped gain "
      "knob and a stepped frequency knob, just like the hardware it was built from. The sound of the unit "
      "itself (its transformer, amplifier and filters) is modelled from detailed measurements of a real unit, "
      "including how the transformer behaves at every level. The EQ curves are the real unit's too: every "
      "position of every knob was measured, level and phase, so each step sounds like the hardware does, "
      "quirks included. Latency is just under 2 ms at 48 kHz (about 4 ms at other sample rates), so you can "
      "record and monitor through it." },
    { "Gain and Frequency",
      "The big knob on each band is gain: 0 at the top, up to 12 dB of cut to the left and 12 dB of boost to "
      "the right, in the unit's own steps (2, 4, 6, 9, 12). The ring around it picks the frequency. LF: 30, "
      "40, 50, 100, 200, 300, 400 Hz. MF: 200, 400, 600, 800 Hz, 1.5, 3, 5 kHz. HF: 2.5, 5, 7, 10, 12.5, 15, "
      "20 kHz. Drag a knob or ring up to turn it clockwise and down to turn it back, or click a printed value "
      "to jump straight to it." },
    { "Shelf",
      "The LF and HF bands can be switched between a peaking bell and a shelf with the buttons under the "
      "knobs (L and H): pushed in = shelf, out = bell. The MF band is always a bell." },
    { "Bandpass Filter (FLTR)",
      "The toggle switch turns the unit's high-pass / low-pass filter pair on and off: a gentle low cut "
      "(about -5 dB at 50 Hz) and a gentle high cut. Like the real unit, it only works with EQ IN on." },
    { "EQ In",
      "The IN button switches the whole EQ section in and out of the signal path, and the red lamp is lit "
      "while the EQ is in. With it out the plugin still carries the unit's tone, with the EQ bypassed, just "
      "like the unit's EQ IN switch." },
    { "Mono and Stereo",
      "On a mono track you get one module. On a stereo track you get two side by side. The menu at the top "
      "chooses how they work: Stereo links both sides to the left module (the right one is dimmed; touching "
      "it switches to Dual Mono), Dual Mono gives left and right their own settings, and Mid / Side runs the "
      "left module on the middle of the signal and the right module on the sides. Right-clicking either "
      "module opens the same choice. Switching modes never clicks." },
    { "Console",
      "Click CONSOLE to see every Velmora in your session side by side, like a rack of real units: mono "
      "tracks as one module, stereo tracks as a pair, each with its track name underneath. Double-click a "
      "name to rename it, drag a module (or its name) left or right to reorder, and right-click a stereo "
      "track to set its stereo mode. Shift-click modules to select several; an edit on one selected module "
      "is applied to all of them (CLEAR deselects). Large sessions are shown in banks of eight modules (< "
      "and >). CONSOLES saves and loads the settings of every track as one setup." },
    // Only VST3 and CLAP are built here, so the presets are shared between those two.
    { "Presets",
      "Click PRESETS to load a factory sound or save your own. A preset stores every knob and button on both "
      "modules, plus Bandpass and EQ In. Your presets are shared across VST3 and CLAP, so a preset saved in "
      "one format loads in the other. Default flattens the EQ. To remove one of your presets, use Delete "
      "User Preset and confirm." },
    { "Input and Output",
      "Open Settings (gear button) for Input and Output. At 0 dB, the default, the plugin is the same level "
      "in and out (the real unit adds about 1.9 dB; this doesn't), and the model hears exactly the level the "
      "real unit was measured at. Input sets how hard you hit the unit: like the hardware, its transformer "
      "adds a little more colour the harder it's driven. Output sets the level after it. Double-click either "
      "to reset it to 0 dB." },
    { "NAM",
      "In Settings, turning NAM on adds a Neural Amp Modeler (NAM) model on top of the physics model. It was "
      "trained on everything the physics model doesn't capture, so the two together are a hybrid of physics "
      "and machine learning. It's off by default and uses about four times the CPU. It works with EQ IN on "
      "and the filter off, and the setting applies to every Velmora on this computer. Switching it never "
      "clicks and never changes the plugin's latency." },
    { "Help", "Questions or problems? Email support@tarnwick.audio." },
    { "About",
      "Velmora (c) 2026 Tarnwick. Velmora includes Neural Amp Modeler (NAM), used under the MIT License: it "
      "reads models in the NAM file format and runs its WaveNet, LSTM, ConvNet, Linear, Sequential and "
      "SlimmableContainer architectures with an engine of its own. The "
      "credits and licences of all outside software it uses are in the file THIRD_PARTY_NOTICES.txt, "
      "installed with the plug-in." },
};

namespace
{
// Builds the whole manual as one string. Each section becomes a 15 pt bold heading line followed
// by its 13 pt body and a blank line, and each run carries its own colour.
juce::AttributedString buildManualText()
{
    juce::AttributedString text;
    for (const auto& section : ManualPanel::sections)
    {
        // A null heading or body becomes an empty string instead of being passed to juce::String.
        const auto heading = juce::String (section.heading != nullptr ? section.heading : "");
        const auto body = juce::String (section.body != nullptr ? section.body : "");
        text.append (heading + "\n", juce::Font (15.0f, juce::Font::bold), juce::Colour (0xfff2eee6));
        text.append (body + "\n\n", juce::Font (13.0f, juce::Font::plain), juce::Colour (0xc7ffffff));
    }
    return text;
}
} // namespace

void ManualPanel::Content::paint (juce::Graphics& g)
{
    // Draws nothing until resized has created a layout, so a paint that comes before the first
    // layout shows an empty area.
    if (layout.getNumLines() > 0)
    {
        g.setColour (juce::Colours::white);
        layout.draw (g, getLocalBounds().toFloat());
    }
}

ManualPanel::ManualPanel()
{
    viewport.setName ({});

    titleLabel.setText ("Velmora Manual", juce::dontSendNotification);
    titleLabel.setFont (juce::Font (17.0f, juce::Font::bold));
    titleLabel.setColour (juce::Label::textColourId, juce::Colour (0xfff2eee6));
    addAndMakeVisible (titleLabel);

    // Passes this panel's onClose to the shared close-button setup, so the manual's button behaves
    // like the other overlays' buttons.
    setUpOverlayCloseButton (closeButton, "manualCloseButton", onClose);
    addAndMakeVisible (closeButton);

    // Only the vertical bar is enabled. The content is always exactly as wide as the viewport, so
    // there is nothing to scroll sideways.
    viewport.setScrollBarsShown (true, false, false, false);
    // The bars work (drag, wheel) but are never drawn.
    for (auto* bar : { &viewport.getVerticalScrollBar(), &viewport.getHorizontalScrollBar() })
    {
        for (auto id : { juce::ScrollBar::thumbColourId, juce::ScrollBar::trackColourId,
                         juce::ScrollBar::backgroundColourId })
            bar->setColour (id, juce::Colour (0x00000000));
        bar->setOpaque (false);
    }

    // The panel owns the content through the unique_ptr. The false tells the viewport it must not
    // delete the content itself.
    content = std::make_unique<Content> (buildManualText());
    viewport.setViewedComponent (content.get(), false);
    addAndMakeVisible (viewport);
}

ManualPanel::~ManualPanel()
{
    // Detaches the content before the members are destroyed, so the viewport is never left holding
    // a pointer to a Content that has already been freed.
    viewport.setViewedComponent (nullptr, false);
}

void ManualPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1e1e20));
    g.setColour (juce::Colour (0x26ffffff));
    g.drawRect (getLocalBounds().toFloat(), 1.0f);
}

void ManualPanel::resized()
{
    // A 16 px margin on every side, clamped at zero for tiny sizes. Example with a 400 x 300
    // panel: w = 368, h = 268, bw = 100, bh = 30. The close button then sits at (284, 16) with
    // size 100 x 30, the title takes (16, 16, 268 x 30) and the viewport (16, 46, 368 x 238).
    const int w = std::max (0, getWidth() - 32);
    const int h = std::max (0, getHeight() - 32);
    const int bw = std::min (w, 100);
    const int bh = std::min (h, 30);
    closeButton.setBounds (16 + w - bw, 16, bw, bh);
    titleLabel.setBounds (16, 16, w - bw, bh);
    viewport.setBounds (16, 16 + bh, w, h - bh);

    // 24 pixels on the right keep the text clear of the scroll bar.
    content->layout.createLayout (content->text, static_cast<float> (std::max (viewport.getWidth() - 24, 1)));
    // The content matches the viewport's width, at least 1, and is 16 px taller than the laid-out
    // text, rounded up. With the 368 px viewport above, the text is laid out 344 px wide.
    const int contentWidth = std::max (viewport.getWidth(), 1);
    const int contentHeight = static_cast<int> (std::ceil (content->layout.getHeight() + 16.0f));
    // Resizes only when a dimension actually changed, so that an unchanged size does not trigger a
    // needless relayout of the viewport.
    if (content->getWidth() != contentWidth || content->getHeight() != contentHeight)
        content->setSize (contentWidth, contentHeight);
    // Repaints in every case, because the layout was rebuilt even when the content's size stayed
    // the same.
    content->repaint();
}
} // namespace velmora
