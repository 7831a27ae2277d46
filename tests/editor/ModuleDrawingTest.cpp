// The module strip drawn from the artwork (probed at chosen pixels), its render caches and the
// timer's animation of the displayed values.
#include "EditorTestSupport.h"

#include <algorithm>
#include <cmath>

using namespace velmora;
using namespace velmora::test;

namespace
{
// Multiplies degrees into radians, as pi / 180.
constexpr float degrees = 0.017453292f;
// Design-unit position around which the band1 knob probes below are placed.
constexpr float knobX = 642.5f;
constexpr float lowKnobY = 2917.1f;

// Builds an editor for a processor set to the given channel count. When areaHeight is given, the
// width is derived from the module count. The first modules take 1312.4 design units each and the
// last 1285, out of a 4500-unit design height. For one module and 2200: 1285 / 4500 * 2200 =
// 628.2, giving width 628, and the header row is added to the height.
std::unique_ptr<VelmoraEditor> makeEditor (VelmoraProcessor& p, int channels, int areaHeight = 0)
{
    setChannels (p, channels);
    std::unique_ptr<VelmoraEditor> editor (dynamic_cast<VelmoraEditor*> (p.createEditor()));
    if (areaHeight > 0)
    {
        const auto modules = static_cast<double> (Access::modules (*editor).size());
        editor->setSize (juce::roundToInt (((modules - 1.0) * 1312.4 + 1285.0) / 4500.0 * areaHeight),
                         areaHeight + VelmoraEditor::headerRowHeight);
    }
    // One tick before returning, so the animated values already match the parameters; the
    // animation test relies on this first tick jumping straight to the value.
    Access::tick (*editor);
    return editor;
}

// Editor position of a design point of module `index`, moved by `radius` design units at a
// screen angle (0 up, clockwise).
juce::Point<float> editorPoint (VelmoraEditor& e, size_t index, float x, float y, float radius = 0.0f, float angleDegrees = 0.0f)
{
    // Design units become editor pixels through the module scale and offsets, and x is relative to
    // the module's own x. The offset uses sin for x and minus cos for y because screen y grows
    // downward. So angle 0 points up and 90 points right; for example, radius 255 at angle 0 lifts
    // the point by 255 * s pixels.
    const auto s = Access::moduleScale (e);
    const auto a = angleDegrees * degrees;
    const auto& module = Access::module (e, index);
    return { Access::moduleOffsetX (e) + s * (module.x + x + radius * std::sin (a)),
             Access::moduleOffsetY (e) + s * (y - radius * std::cos (a)) };
}

// Snapshots at twice the editor's pixels, so thin artwork lines span several pixels.
constexpr float probeScale = 2.0f;

// Defaults to probeScale; the tests that count pixels against component bounds pass 1.0 so image
// pixels and editor pixels coincide.
juce::Image snapshot (VelmoraEditor& e, float scale = probeScale)
{
    return e.createComponentSnapshot (e.getLocalBounds(), true, scale);
}

juce::Colour probe (const juce::Image& image, juce::Point<float> editorPosition)
{
    // Multiplies by probeScale, so a probe is only meaningful on an image taken at probeScale.
    const auto p = (editorPosition * probeScale).roundToInt();
    return image.getPixelAt (p.x, p.y);
}

float brightness (const juce::Image& image, juce::Point<float> editorPosition)
{
    // Perceived brightness lies between 0 and 1, which is what the 0.75, 0.5 and 0.35 thresholds
    // in the tests compare against.
    return probe (image, editorPosition).getPerceivedBrightness();
}

void savePicture (const juce::Image& image, const juce::String& name)
{
    // The folder comes from a build-time macro and is created on demand. The old file is deleted
    // first so the stream writes a fresh PNG instead of writing into the old bytes.
    const juce::File dir (VELMORA_EDITOR_PICTURE_DIR);
    dir.createDirectory();
    const auto file = dir.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

// value refers to the animated field itself, so each read after a tick sees the new value. beyond
// is the signed distance past the target in the direction of travel, so a positive worstOvershoot
// means it went too far. Settling needs exact equality, so the animation must snap onto its
// target. The function returns the tick count at that point, or -1 after 100 ticks. Example: start
// 0, target 1, value 1.02 gives beyond 0.02.
int ticksUntilSettled (VelmoraEditor& e, const float& value, float target, float& worstOvershoot)
{
    const auto start = value;
    for (int tick = 1; tick <= 100; ++tick)
    {
        Access::tick (e);
        const auto beyond = (value - target) * (target > start ? 1.0f : -1.0f);
        worstOvershoot = std::max (worstOvershoot, beyond);
        if (value == target)
            return tick;
    }
    return -1;
}

// Copies of every control cache's image: kept alive, so a pixel-data pointer that differs
// means the control was rendered anew.
std::vector<juce::Image> cacheImages (VelmoraEditor& e)
{
    // The order per module is knob caches, button caches, switch, then lamp. The index checks in
    // RerendersOnlyWhatChanged depend on this order.
    std::vector<juce::Image> result;
    for (auto& module : Access::modules (e))
    {
        for (auto& cache : module->knobCaches)
            result.push_back (cache.image);
        for (auto& cache : module->buttonCaches)
            result.push_back (cache.image);
        result.push_back (module->switchCache.image);
        result.push_back (module->lampCache.image);
    }
    return result;
}

bool sameImage (const juce::Image& a, const juce::Image& b)
{
    // juce::Image copies share their pixel data, so equal pointers mean the cache still holds the
    // very image copied earlier.
    return a.getPixelData() == b.getPixelData();
}
} // namespace

// For gain steps 0, 5 and 10, the pointer must be bright on its own angle and dark 45 degrees
// away. The ring marker must be bright at the frequency detent and darker 90 degrees away.
TEST (ModuleDrawing, KnobPointerAndRingMarkerPointAtTheirLegends)
{
    VelmoraProcessor processor;
    auto editor = makeEditor (processor, 1, 2200);
    for (int step : { 0, 5, 10 })
    {
        setPlain (processor, "band1Gain", static_cast<float> (step));
        // Integer arithmetic maps gain steps 0, 5 and 10 to frequency steps 0, 3 and 6.
        setPlain (processor, "band1Freq", static_cast<float> (step * 6 / 10));
        // Thirty ticks is more than the knob animation needs to settle, so the snapshot shows the
        // final angles.
        for (int i = 0; i < 30; ++i)
            Access::tick (*editor);
        const auto image = snapshot (*editor);
        if (step == 10)
            savePicture (image, "module-knob-step10");

        // The pointer shows on the skirt between the ring and the rim; the ring's marker at the detent.
        const auto pointer = static_cast<float> (step - 5) * 30.0f;
        EXPECT_GT (brightness (image, editorPoint (*editor, 0, knobX, lowKnobY, 255.0f, pointer)), 0.75f) << step;
        EXPECT_LT (brightness (image, editorPoint (*editor, 0, knobX, lowKnobY, 255.0f, pointer + 45.0f)), 0.35f) << step;
        const auto detent = frequencyStepToAngle (step * 6 / 10);
        EXPECT_GT (brightness (image, editorPoint (*editor, 0, knobX, lowKnobY, 205.0f, detent)), 0.75f) << step;
        EXPECT_LT (brightness (image, editorPoint (*editor, 0, knobX, lowKnobY, 205.0f, detent + 90.0f)), 0.5f) << step;
    }
}

// At the default window size a gain change must show at a glance, not as a tick of a few pixels.
TEST (ModuleDrawing, GainPointerReadsAtTheDefaultSize)
{
    VelmoraProcessor processor;
    auto editor = makeEditor (processor, 1);
    // The tests below assume the default editor size of 178 by 660.
    ASSERT_EQ (editor->getBounds().getWidth(), 178);
    ASSERT_EQ (editor->getBounds().getHeight(), 660);

    // Sets the mid gain, lets the animation settle and snapshots at scale 1, so image pixels line
    // up with the knob's bounds.
    auto atMidGain = [&] (float step) {
        setPlain (processor, "band2Gain", step);
        for (int i = 0; i < 30; ++i)
            Access::tick (*editor);
        return snapshot (*editor, 1.0f);
    };
    const auto flat = atMidGain (5.0f);
    const auto boosted = atMidGain (10.0f);
    savePicture (boosted, "module-default-size-mid-plus12");

    // A pixel counts when one of its channels moved by more than a sixth of full scale.
    const auto knob = Access::module (*editor, 0).gain[1].getBounds();
    int changed = 0;
    for (int y = knob.getY(); y < knob.getBottom(); ++y)
        for (int x = knob.getX(); x < knob.getRight(); ++x)
        {
            const auto a = flat.getPixelAt (x, y), b = boosted.getPixelAt (x, y);
            const auto moved = std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                           std::abs (a.getBlue() - b.getBlue()) });
            // 42 is about a sixth of 255.
            if (moved > 42)
                ++changed;
        }
    // Records the count in the test report so a drop toward the threshold can be seen even while
    // the test still passes.
    RecordProperty ("changedPixels", changed);
    EXPECT_GE (changed, 60);
    savePicture (snapshot (*editor, 2.0f), "module-default-size-mid-plus12-x2");
}

TEST (ModuleDrawing, LampAndLeverFollowTheirButtons)
{
    VelmoraProcessor processor;
    auto editor = makeEditor (processor, 1, 2200);
    // Design position of the lamp's lens in module 0.
    const auto lamp = editorPoint (*editor, 0, 986.6f, 3610.4f);
    for (bool on : { false, true })
    {
        setPlain (processor, "eqIn", on ? 1.0f : 0.0f);
        setPlain (processor, "bandpassIn", on ? 1.0f : 0.0f);
        for (int i = 0; i < 30; ++i)
            Access::tick (*editor);
        const auto image = snapshot (*editor);
        savePicture (image, on ? "module-eq-in-on" : "module-eq-in-off");

        const auto lens = probe (image, lamp);
        if (on)
        {
            // The lit lens is strongly red, while the unlit one stays below 140 in red.
            EXPECT_GT (lens.getRed(), 200) << lens.toDisplayString (true);
        }
        else
            EXPECT_LT (lens.getRed(), 140) << lens.toDisplayString (true);

        // The lever's bat leans to IN (right) when on, to OUT (left) when off.
        const auto inSide = brightness (image, editorPoint (*editor, 0, 295.0f, 3661.0f, 175.0f, 40.0f));
        // The two probes sit on the lever's arc at radius 175, 40 degrees to each side of
        // vertical. The bright side tells which way the bat leans.
        const auto outSide = brightness (image, editorPoint (*editor, 0, 295.0f, 3661.0f, 175.0f, -40.0f));
        EXPECT_GT (on ? inSide - outSide : outSide - inSide, 0.25f) << "in " << inSide << ", out " << outSide;
    }
}

TEST (ModuleDrawing, ChannelLettersAndTheLinkedRightModule)
{
    struct Case
    {
        int channels;
        float stereoMode;
        const char* expectedLetters;
    };
    // Only whether letters appear is checked, not which ones: mono must draw none and every stereo
    // mode must draw some.
    for (const auto& c : { Case { 1, 0.0f, "" }, Case { 2, 0.0f, "LR" }, Case { 2, 1.0f, "LR" }, Case { 2, 2.0f, "MS" } })
    {
        VelmoraProcessor processor;
        auto editor = makeEditor (processor, c.channels, 1200);
        setPlain (processor, "stereoMode", c.stereoMode);
        Access::tick (*editor);
        const auto image = snapshot (*editor);
        if (c.stereoMode == 1.0f)
            savePicture (image, "module-stereo-linked-x2");

        // Accent-blue pixels in the letter's box.
        int letterPixels = 0;
        for (size_t m = 0; m < Access::modules (*editor).size(); ++m)
        {
            // A box 180 by 90 design units each way around the letter's position, in snapshot
            // pixels, is scanned in every module.
            const auto topLeft = (editorPoint (*editor, m, 639.4f - 90.0f, 282.3f - 80.0f) * probeScale).roundToInt();
            const auto bottomRight = (editorPoint (*editor, m, 639.4f + 90.0f, 282.3f + 80.0f) * probeScale).roundToInt();
            for (int y = topLeft.y; y < bottomRight.y; ++y)
                for (int x = topLeft.x; x < bottomRight.x; ++x)
                    if (const auto px = image.getPixelAt (x, y); px.getBlue() > px.getRed() + 80)
                        ++letterPixels;
        }
        EXPECT_EQ (letterPixels > 0, juce::String (c.expectedLetters).isNotEmpty()) << c.channels << " " << c.stereoMode;
        if (c.channels == 1)
            continue;

        // Only stereo mode 1 links the right module to the left.
        EXPECT_EQ (Access::module (*editor, 1).linked, c.stereoMode == 1.0f);
        // A plain spot of the panel: the linked right module is darker by the dimming's alpha.
        for (const auto spot : { juce::Point<float> (80.0f, 2200.0f), juce::Point<float> (1200.0f, 1400.0f) })
        {
            const auto left = probe (image, editorPoint (*editor, 0, spot.x, spot.y));
            const auto right = probe (image, editorPoint (*editor, 1, spot.x, spot.y));
            // When linked, the right panel's green is expected to be the left's scaled by one
            // minus the 0x47 alpha. Otherwise both sides match; 6 levels of tolerance absorb
            // antialiasing and rounding.
            const auto expected = c.stereoMode == 1.0f ? left.getGreen() * (1.0f - 0x47 / 255.0f) : left.getGreen();
            EXPECT_NEAR (right.getGreen(), expected, 6.0f) << c.stereoMode;
        }
    }
}

TEST (ModuleDrawing, SelectionDragOverlayAndDropMarker)
{
    VelmoraProcessor own;
    setChannels (own, 1);
    VelmoraProcessor other;
    setChannels (other, 2);
    // With console set on own's state, the asserts below expect three modules: own's single one
    // first, then other's two.
    own.parameters.state.setProperty ("console", true, nullptr);
    std::unique_ptr<VelmoraEditor> editor (dynamic_cast<VelmoraEditor*> (own.createEditor()));
    Access::tick (*editor);
    ASSERT_EQ (Access::modules (*editor).size(), 3u);
    ASSERT_EQ (Access::module (*editor, 0).processor, &own);
    // Strip edges and a mid height in editor pixels, used as fixed probe positions for the marker
    // and outline.
    const auto s = Access::moduleScale (*editor);
    const auto stripLeft = Access::moduleOffsetX (*editor);
    const auto stripRight = stripLeft + s * Access::contentWidth (*editor);
    const auto midY = editorPoint (*editor, 0, 0.0f, 2000.0f).y;

    // Accent is taken as blue exceeding red by more than 60.
    auto accentAt = [] (const juce::Image& image, float x, float y) {
        const auto px = probe (image, { x, y });
        return px.getBlue() > px.getRed() + 60;
    };
    const auto before = snapshot (*editor);
    // A plain spot on the stereo instance's second module, used to see whether the drag tint
    // covers it.
    const auto plain = editorPoint (*editor, 2, 80.0f, 2200.0f);

    // The stereo instance dragged over itself: both its modules tinted, no marker.
    Access::setDrag (*editor, 1, editorPoint (*editor, 1, 1300.0f, 0.0f).x);
    auto image = snapshot (*editor);
    // The tint raises blue on the second module too, so the whole dragged instance is tinted. No
    // marker appears when an instance is over itself.
    EXPECT_GT (probe (image, plain).getBlue(), probe (before, plain).getBlue());
    EXPECT_FALSE (accentAt (image, stripLeft + 3.0f, midY));

    // Over the mono instance before it: the marker just before it, kept 3 pixels inside the strip.
    Access::setDrag (*editor, 1, editorPoint (*editor, 0, 640.0f, 0.0f).x);
    image = snapshot (*editor);
    savePicture (image, "console-drag");
    EXPECT_TRUE (accentAt (image, stripLeft + 3.0f, midY));
    EXPECT_FALSE (accentAt (image, stripRight - 3.0f, midY));

    // The mono instance over the stereo one: the marker after it, at the strip's other end.
    Access::setDrag (*editor, 0, editorPoint (*editor, 1, 1300.0f, 0.0f).x);
    image = snapshot (*editor);
    EXPECT_TRUE (accentAt (image, stripRight - 3.0f, midY));
    // An index of -1 ends the drag, so the selection check below is not mixed with the overlay.
    Access::setDrag (*editor, -1, 0.0f);

    // The selection outline runs just inside the selected module's edge.
    Access::selection (*editor).insert (&other);
    image = snapshot (*editor);
    const auto edge = editorPoint (*editor, 1, 0.0f, 2000.0f).x;
    // Either of two sub-pixel offsets may hit the outline because of rounding in the doubled
    // snapshot; the unselected snapshot must show neither.
    EXPECT_TRUE (accentAt (image, edge + 1.0f, midY) || accentAt (image, edge + 1.5f, midY));
    EXPECT_FALSE (accentAt (before, edge + 1.0f, midY) || accentAt (before, edge + 1.5f, midY));
    own.parameters.state.setProperty ("console", false, nullptr);
}

TEST (ModuleDrawingCache, RerendersOnlyWhatChanged)
{
    VelmoraProcessor processor;
    // Unlinked stereo, so a change on the right module cannot reach the left module's caches.
    setPlain (processor, "stereoMode", 0.0f);
    auto editor = makeEditor (processor, 2);
    // The first snapshot renders every cache; the copies taken next pin those images.
    snapshot (*editor, 1.0f);
    const auto first = cacheImages (*editor);
    const auto layer = Access::backgroundCache (*editor);
    for (const auto& image : first)
        EXPECT_TRUE (image.isValid());

    // A repaint with nothing changed must reuse every cache and the background layer.
    snapshot (*editor, 1.0f);
    auto now = cacheImages (*editor);
    for (size_t i = 0; i < now.size(); ++i)
        EXPECT_TRUE (sameImage (now[i], first[i])) << "nothing changed, yet control " << i << " was rendered";
    EXPECT_TRUE (sameImage (Access::backgroundCache (*editor), layer));

    // The right module's Mid knob: only its own cache is drawn again.
    setPlain (processor, "band2GainR", 7.0f);
    Access::tick (*editor);
    snapshot (*editor, 1.0f);
    now = cacheImages (*editor);
    // Each module contributes 8 cache entries, so the right module's start at index 8. With knobs
    // first, index 9 is its second knob, the Mid gain.
    const size_t perModule = 8, rightMidKnob = perModule + 1;
    for (size_t i = 0; i < now.size(); ++i)
        EXPECT_EQ (! sameImage (now[i], first[i]), i == rightMidKnob) << i;
    EXPECT_TRUE (sameImage (Access::backgroundCache (*editor), layer));

    // Another density (a monitor of scale 2): every cache and the layer, at twice the pixels.
    const auto settled = cacheImages (*editor);
    // A snapshot at scale 2 stands for a denser display: every cache and the layer are rendered
    // again at double size.
    snapshot (*editor, 2.0f);
    now = cacheImages (*editor);
    for (size_t i = 0; i < now.size(); ++i)
        EXPECT_FALSE (sameImage (now[i], settled[i])) << i;
    EXPECT_FALSE (sameImage (Access::backgroundCache (*editor), layer));
    EXPECT_EQ (Access::backgroundCache (*editor).getWidth(), editor->getWidth() * 2);
    const auto& knob = Access::module (*editor, 0).knobCaches[0];
    EXPECT_EQ (knob.physicalScale, 2.0f);
    // The cache image is sized by rounding the doubled knob size up.
    EXPECT_EQ (static_cast<float> (knob.image.getWidth()), std::ceil (knob.size * 2.0f));
}

TEST (ModuleAnimation, SettlesInTheExpectedTicksWithoutOvershoot)
{
    struct Case
    {
        const char* id;
        float from, to;
        int ticks;
        // Pointer to the Module field that animates, so one loop can drive the presses, the switch
        // and the lamp.
        float VelmoraEditor::Module::*value;
    };
    using Module = VelmoraEditor::Module;
    const Case cases[] = {
        { "band1Shelf", 0.0f, 1.0f, 9, &Module::lowShelfPress },
        { "band3Shelf", 1.0f, 0.0f, 9, &Module::highShelfPress },
        { "eqIn", 0.0f, 1.0f, 9, &Module::eqInPress },
        { "bandpassIn", 0.0f, 1.0f, 18, &Module::switchPosition },
        { "eqIn", 1.0f, 0.0f, 18, &Module::lampLevel },
    };
    for (const auto& c : cases)
    {
        VelmoraProcessor processor;
        setPlain (processor, c.id, c.from);
        auto editor = makeEditor (processor, 1);
        auto& module = Access::module (*editor, 0);
        // makeEditor's tick already placed the value at its start without animating.
        EXPECT_EQ (module.*c.value, c.from) << c.id << ": the first tick jumps";
        setPlain (processor, c.id, c.to);
        float overshoot = 0.0f;
        // Presses settle in 9 ticks and the switch and lamp in 18, never passing the target.
        EXPECT_EQ (ticksUntilSettled (*editor, module.*c.value, c.to, overshoot), c.ticks) << c.id;
        EXPECT_LE (overshoot, 0.0f) << c.id;
    }

    // Knobs: one step in 11 ticks, the whole range in 16.
    struct KnobCase
    {
        float from, to;
        int ticks;
    };
    for (const auto& c : { KnobCase { 5, 6, 11 }, KnobCase { 3, 2, 11 }, KnobCase { 0, 10, 16 }, KnobCase { 10, 0, 16 } })
    {
        VelmoraProcessor processor;
        setPlain (processor, "band2Gain", c.from);
        auto editor = makeEditor (processor, 1);
        auto& module = Access::module (*editor, 0);
        setPlain (processor, "band2Gain", c.to);
        float overshoot = 0.0f;
        // The target is the gain angle in radians, (to - 5) * 30 degrees; for example, 0 to 10
        // ends at 150 degrees.
        EXPECT_EQ (ticksUntilSettled (*editor, module.gainAngle[1], (c.to - 5.0f) * 30.0f * degrees, overshoot), c.ticks)
            << c.from << " to " << c.to;
        EXPECT_LE (overshoot, 0.0f);
    }
}

// Every change of the high-band frequency must turn the ring by at most half a turn and stop on
// the new detent.
TEST (ModuleAnimation, RingTurnsTheShortWayRound)
{
    VelmoraProcessor processor;
    setPlain (processor, "band3Freq", 3.0f);
    auto editor = makeEditor (processor, 1);
    auto& module = Access::module (*editor, 0);
    const auto twoPi = 6.2831855f;
    for (int to : { 4, 3, 0, 6, 2, 5, 4 })
    {
        const auto start = module.freqAngle[2];
        setPlain (processor, "band3Freq", static_cast<float> (to));
        float largestTurn = 0.0f;
        for (int i = 0; i < 40; ++i)
        {
            Access::tick (*editor);
            // The furthest excursion from the starting angle over the 40 ticks is tracked, so an
            // overshoot would also count.
            largestTurn = std::max (largestTurn, std::abs (module.freqAngle[2] - start));
        }
        // Any two detents are at most 180 degrees apart the short way.
        EXPECT_LE (largestTurn, 3.1415927f + 1.0e-5f) << to;
        // The stored ring angle is the detent angle less 180 degrees.
        const auto target = (frequencyStepToAngle (to) - 180.0f) * degrees;
        // The angle may collect whole turns, so only the remainder modulo a full turn must match
        // the target.
        const auto turns = (module.freqAngle[2] - target) / twoPi;
        EXPECT_NEAR (turns, std::round (turns), 1.0e-5f) << to;
    }

    // Step 3 (-150 degrees) to step 4 (180 degrees) is 30 degrees, not 330.
    setPlain (processor, "band3Freq", 3.0f);
    for (int i = 0; i < 40; ++i)
        Access::tick (*editor);
    const auto start = module.freqAngle[2];
    setPlain (processor, "band3Freq", 4.0f);
    for (int i = 0; i < 40; ++i)
        Access::tick (*editor);
    EXPECT_NEAR (std::abs (module.freqAngle[2] - start), 30.0f * degrees, 1.0e-5f);
}

TEST (ModuleAnimation, RepaintsOnlyTheModulesThatMoveAndFollowsTheLink)
{
    VelmoraProcessor processor;
    setPlain (processor, "stereoMode", 0.0f);
    auto editor = makeEditor (processor, 2);
    EXPECT_TRUE (Access::animateModules (*editor).isEmpty()) << "at rest";

    setPlain (processor, "band1Gain", 9.0f);
    // The repaint area is the left module's rectangle rounded outward and grown by 2 pixels, and
    // nothing else.
    const auto region = Access::animateModules (*editor);
    const auto s = Access::moduleScale (*editor);
    const auto left = juce::Rectangle<float> (Access::moduleOffsetX (*editor), Access::moduleOffsetY (*editor),
                                              s * 1285.0f, s * Access::backgroundHeight (*editor))
                          .getSmallestIntegerContainer()
                          .expanded (2);
    EXPECT_EQ (region, left) << "only the left module moved";
    for (int i = 0; i < 30; ++i)
        Access::tick (*editor);

    // Linked stereo: the right module takes the left's knobs and shelves, but keeps its own EQ IN.
    setPlain (processor, "band1ShelfR", 0.0f);
    setPlain (processor, "band1Shelf", 1.0f);
    setPlain (processor, "stereoMode", 1.0f);
    for (int i = 0; i < 30; ++i)
        Access::tick (*editor);
    auto& right = Access::module (*editor, 1);
    EXPECT_TRUE (right.linked);
    // band1Gain was set to 9 above, which is (9 - 5) * 30 = 120 degrees.
    EXPECT_FLOAT_EQ (right.gainAngle[0], 4.0f * 30.0f * degrees);
    EXPECT_EQ (right.lowShelfPress, 1.0f);
    EXPECT_EQ (right.eqInPress, Access::module (*editor, 0).eqInPress);
}
