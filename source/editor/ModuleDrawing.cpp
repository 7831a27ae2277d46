/*
 * Paints the editor: a background layer cached at device resolution, then each module's controls,
 * channel letter, linked dimming and selection outline, then the drag marks. Control positions are
 * design coordinates inside one module, which designToEditor turns into editor coordinates through
 * the module offsets, moduleScale and the module's x. Knobs, push buttons, the lever and the lamp
 * are each rendered into a per-module RenderCache keyed on the values they show, their centre and
 * both scales. A control whose animated values stand still therefore costs one image draw per
 * paint.
 */
#include "editor/VelmoraEditor.h"

#include "processor/VelmoraProcessor.h"
#include <algorithm>
#include <cmath>

namespace velmora
{
namespace
{
// Indices into scaledImages.
enum ImageIndex : size_t
{
    backgroundImage = 0,
    skirtImage,
    ringImage,
    capImage,
    batImage,
    batFlipImage,
    buttonUpImage,
    ledOnImage,
    ledOffImage
};

constexpr juce::uint32 layerColour = 0xff0e0e10;
constexpr juce::uint32 letterColour = 0xff4ea6e6;
constexpr juce::uint32 linkedLetterColour = 0x8c4ea6e6;
constexpr juce::uint32 linkedDimColour = 0x47000000;
constexpr juce::uint32 selectionColour = 0xff4ea6e6;
constexpr juce::uint32 dragOverlayColour = 0x2e4ea6e6;
constexpr juce::uint32 dropMarkerColour = 0xff4ea6e6;

// Design coordinates inside one module; knob 0 has the largest y and so sits lowest.
constexpr float knobCentreY[3] = { 2917.1f, 1900.0f, 882.8f };
constexpr float knobCentreX = 642.5f;
constexpr float buttonCentreY = 3988.3f;
constexpr float buttonCentreX[3] = { 295.0f, 634.1f, 973.1f };
const juce::Point<float> leverCentre { 295.0f, 3661.0f };
const juce::Point<float> lampCentre { 986.6f, 3610.4f };
const juce::Point<float> letterCentre { 639.4f, 282.3f };
// A rotated square sprite needs its diagonal.
constexpr float diagonal = 1.4143f;

// Side of the largest valid image among those given, in image pixels, or 0 when none is valid.
float largestSide (std::initializer_list<const juce::Image*> images)
{
    int side = 0;
    for (const auto* image : images)
        if (image->isValid())
            side = std::max ({ side, image->getWidth(), image->getHeight() });
    return static_cast<float> (side);
}

// Physical pixels per editor unit in this context, used to size caches at device resolution.
float physicalScaleOf (juce::Graphics& g)
{
    return g.getInternalContext().getPhysicalPixelScaleFactor();
}

// Draws `image` centred on `centre`, scaled and then turned clockwise by `angle` radians.
void drawSprite (juce::Graphics& g, const juce::Image& image, juce::Point<float> centre, float scaleX, float scaleY,
                 float angle = 0.0f, float opacity = 1.0f)
{
    if (! image.isValid())
        return;
    // The image centre goes to the origin first, so scaling and rotation happen about the centre,
    // and only then is it moved to centre.
    const auto t = juce::AffineTransform::translation (-0.5f * static_cast<float> (image.getWidth()),
                                                       -0.5f * static_cast<float> (image.getHeight()))
                       .scaled (scaleX, scaleY)
                       .rotated (angle)
                       .translated (centre);
    // The opacity stays set on g after the call; drawCached and paintBackgroundLayer set 1 before
    // their own draws.
    g.setOpacity (opacity);
    g.drawImageTransformed (image, t, false);
}

// Re-renders the cache when its key differs, then draws it: a steady control costs one image draw.
template <typename DrawSprites>
void drawCached (juce::Graphics& g, VelmoraEditor::RenderCache& cache, juce::Point<float> centre, float side,
                 float physicalScale, float imageScale, float value1, float value2, DrawSprites&& drawSprites)
{
    // Nothing is rendered while the clip is empty, so an off-screen cache is rebuilt only when it
    // is next drawn.
    if (g.isClipEmpty())
        return;
    // Exact float comparison: any change in either value, the centre or a scale re-renders.
    const bool reusable = cache.valid && cache.image.isValid() && cache.value1 == value1 && cache.value2 == value2
                          && cache.centre == centre && cache.physicalScale == physicalScale
                          && cache.imageScale == imageScale;
    if (! reusable)
    {
        const auto p = physicalScale;
        // n is the side in physical pixels, at least 2. The origin is snapped down to the physical
        // pixel grid so cache pixels land on device pixels. With side 100, p 2 and centre.x 50.3,
        // n is 200 and origin.x is floor(0.6)/2 = 0.
        const auto n = std::max (2, static_cast<int> (std::ceil (side * p)));
        const juce::Point<float> origin (std::floor ((centre.x - side / 2.0f) * p) / p,
                                         std::floor ((centre.y - side / 2.0f) * p) / p);
        juce::Image image (juce::Image::ARGB, n, n, true);
        {
            juce::Graphics ig (image);
            // Sprites draw in editor units, with the centre given relative to the cache origin.
            ig.addTransform (juce::AffineTransform::scale (p));
            ig.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            drawSprites (ig, centre - origin);
        }
        cache.image = image;
        cache.origin = origin;
        // n converted back to editor units, so the cached square covers at least side.
        cache.size = static_cast<float> (n) / p;
        cache.centre = centre;
        cache.physicalScale = p;
        cache.imageScale = imageScale;
        cache.value1 = value1;
        cache.value2 = value2;
        cache.valid = true;
    }
    if (cache.image.getWidth() <= 0 || cache.image.getHeight() <= 0)
        return;
    g.setOpacity (1.0f);
    g.drawImage (cache.image, juce::Rectangle<float> (cache.origin.x, cache.origin.y, cache.size, cache.size));
}
} // namespace

//==============================================================================
void VelmoraEditor::paint (juce::Graphics& g)
{
    // Drawing reads every shown instance: one that died since the last tick is let go first.
    dropGoneInstances();
    // The order gives the layering: modules over the background, drag marks over everything.
    paintBackgroundLayer (g);
    for (auto& module : modules)
        paintModule (g, *module);
    paintDragMarks (g);
}

void VelmoraEditor::paintBackgroundLayer (juce::Graphics& g)
{
    const auto p = physicalScaleOf (g);
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    // Layer size in physical pixels, at least 1 each way; the opaque layer is rebuilt only when
    // that size changes.
    const auto layerW = std::max (1, static_cast<int> (std::nearbyint (w * p)));
    const auto layerH = std::max (1, static_cast<int> (std::nearbyint (h * p)));

    if (! backgroundCache.isValid() || backgroundCache.getWidth() != layerW || backgroundCache.getHeight() != layerH)
    {
        backgroundCache = juce::Image (juce::Image::RGB, layerW, layerH, false);
        juce::Graphics lg (backgroundCache);
        lg.addTransform (juce::AffineTransform::scale (p));
        lg.fillAll (juce::Colour (layerColour));
        lg.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        const auto& background = scaledImages[backgroundImage];
        if (background.isValid() && background.getWidth() > 0 && background.getHeight() > 0)
        {
            lg.setOpacity (1.0f);
            // One background per module slot, slot i starting modulePitch design units further
            // right than slot i - 1.
            for (size_t i = 0; i < modules.size(); ++i)
                lg.drawImage (background, juce::Rectangle<float> (moduleOffsetX + moduleScale * modulePitch * static_cast<float> (i),
                                                                  moduleOffsetY, moduleScale * moduleWidth,
                                                                  moduleScale * backgroundHeight));
        }
    }
    g.setOpacity (1.0f);
    if (! g.isClipEmpty())
        g.drawImage (backgroundCache, juce::Rectangle<float> (0.0f, 0.0f, w, h));
    // Left at high quality for the module caches drawn after it.
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
}

juce::Point<float> VelmoraEditor::designToEditor (const Module& module, juce::Point<float> design) const
{
    // Design x is offset by the module's x before scaling, and y is shared by all modules. Design
    // (100, 200) with module.x 1300 and scale 0.1 gives offsetX + 140, offsetY + 20.
    return { moduleOffsetX + moduleScale * (module.x + design.x), moduleOffsetY + moduleScale * design.y };
}

juce::Rectangle<float> VelmoraEditor::moduleRectangle (const Module& module) const
{
    return { moduleOffsetX + moduleScale * module.x, moduleOffsetY, moduleScale * moduleWidth, moduleScale * backgroundHeight };
}

void VelmoraEditor::paintModule (juce::Graphics& g, Module& module)
{
    const auto p = physicalScaleOf (g);
    const auto& skirt = scaledImages[skirtImage];
    const auto& ring = scaledImages[ringImage];
    const auto& cap = scaledImages[capImage];

    // Cache side for a knob: the largest of its three sprites at imageScale, grown for rotation,
    // plus 2 units.
    const auto knobSide = largestSide ({ &skirt, &ring, &cap }) * imageScale * diagonal + 2.0f;
    for (int b = 0; b < 3; ++b)
    {
        const auto gainAngle = module.gainAngle[b];
        const auto freqAngle = module.freqAngle[b];
        // Both angles form the cache key. The skirt turns with gain, the ring with frequency, and
        // the cap is drawn last without turning.
        drawCached (g, module.knobCaches[b], designToEditor (module, { knobCentreX, knobCentreY[b] }), knobSide, p, imageScale,
                    gainAngle, freqAngle, [&] (juce::Graphics& ig, juce::Point<float> l) {
                        drawSprite (ig, skirt, l, imageScale, imageScale, gainAngle);
                        drawSprite (ig, ring, l, imageScale, imageScale, freqAngle);
                        drawSprite (ig, cap, l, imageScale, imageScale);
                    });
    }

    // At least 210 design units wide, with 8 design units and 2 units more, so the pressed cap,
    // moved down by up to 3 design units, stays inside.
    const auto buttonSide = std::max (210.0f * moduleScale, largestSide ({ &scaledImages[buttonUpImage] }) * imageScale * diagonal)
                            + 8.0f * moduleScale + 2.0f;
    const float presses[3] = { module.lowShelfPress, module.highShelfPress, module.eqInPress };
    for (size_t i = 0; i < 3; ++i)
        paintPushButton (module, g, buttonCentreX[i], presses[i], module.buttonCaches[i], buttonSide, p);

    // The lever narrows by |cos(pi t)| and switches to the flipped image past halfway: t 0 gives
    // full width, t 0.5 the floor of 0.04, and t 1 full width flipped.
    const auto t = juce::jlimit (0.0f, 1.0f, module.switchPosition);
    const auto& lever = scaledImages[t >= 0.5f ? batFlipImage : batImage];
    const auto leverWidth = std::max (std::abs (std::cos (juce::MathConstants<float>::pi * t)), 0.04f);
    const auto leverSide = largestSide ({ &scaledImages[batImage], &scaledImages[batFlipImage] }) * imageScale * diagonal + 2.0f;
    drawCached (g, module.switchCache, designToEditor (module, leverCentre), leverSide, p, imageScale, t, 0.0f,
                [&] (juce::Graphics& ig, juce::Point<float> l) {
                    drawSprite (ig, lever, l, leverWidth * imageScale, imageScale);
                });

    const auto& ledOn = scaledImages[ledOnImage];
    const auto& ledOff = scaledImages[ledOffImage];
    const auto lamp = module.lampLevel;
    const auto lampSide = largestSide ({ &ledOn, &ledOff }) * imageScale * diagonal + 2.0f;
    // The off image is always drawn; the on image goes over it with the lamp level as opacity and
    // is skipped near 0.
    drawCached (g, module.lampCache, designToEditor (module, lampCentre), lampSide, p, imageScale, lamp, 0.0f,
                [&] (juce::Graphics& ig, juce::Point<float> l) {
                    drawSprite (ig, ledOff, l, imageScale, imageScale);
                    if (ledOn.isValid() && lamp > 0.001f)
                        drawSprite (ig, ledOn, l, imageScale, imageScale, 0.0f, lamp);
                });

    paintChannelLetter (g, module);

    const auto area = moduleRectangle (module);
    // A linked module is dimmed over its controls and letter.
    if (module.linked)
    {
        g.setColour (juce::Colour (linkedDimColour));
        g.fillRect (area);
    }
    if (selection.count (module.processor) > 0)
    {
        g.setColour (juce::Colour (selectionColour));
        // Inset by half the 3-unit stroke so the outline stays inside the module; the max keeps
        // the sizes from going negative.
        g.drawRoundedRectangle (area.getX() + 1.5f, area.getY() + 1.5f, std::max (0.0f, area.getWidth() - 3.0f),
                                std::max (0.0f, area.getHeight() - 3.0f), 24.0f * moduleScale, 3.0f);
    }
}

void VelmoraEditor::paintPushButton (Module& module, juce::Graphics& g, float dx, float press, RenderCache& cache,
                                     float side, float physicalScale)
{
    const auto& up = scaledImages[buttonUpImage];
    if (! up.isValid())
        return;
    // A full press shrinks the cap by 7 percent and moves it 3 design units down.
    const auto k = 1.0f - 0.07f * press;
    const auto s = moduleScale;
    const auto scale = imageScale;
    drawCached (g, cache, designToEditor (module, { dx, buttonCentreY }), side, physicalScale, imageScale, press, 0.0f,
                [&] (juce::Graphics& ig, juce::Point<float> l) {
                    const auto moved = l.translated (0.0f, 3.0f * press * s);
                    drawSprite (ig, up, moved, k * scale, k * scale);
                    if (press > 0.01f)
                    {
                        // Shadow alpha rises to 0.18 at full press, which is byte 46 from
                        // lround(45.9).
                        const auto alpha = 0.18f * press;
                        const auto alphaByte = alpha >= 1.0f ? juce::uint8 (0xff)
                                                             : static_cast<juce::uint8> (std::lround (255.0f * alpha));
                        const auto r = 105.0f * k * s;
                        ig.setColour (juce::Colour (juce::uint8 (0), juce::uint8 (0), juce::uint8 (0), alphaByte));
                        ig.fillEllipse (moved.x - r, moved.y - r, 2.0f * r, 2.0f * r);
                    }
                });
}

void VelmoraEditor::paintChannelLetter (juce::Graphics& g, const Module& module)
{
    // No letter for a processor with one input channel or none.
    if (module.processor == nullptr || module.processor->getTotalNumInputChannels() <= 1)
        return;
    auto* raw = module.processor->parameters.getRawParameterValue ("stereoMode");
    const auto mode = raw != nullptr ? std::nearbyint (raw->load()) : 0.0f;
    // A stereoMode of 2 or more reads M or S and below that L or R, the right module taking the
    // second letter.
    const auto* letter = mode >= 2.0f ? (module.isRight ? "S" : "M") : (module.isRight ? "R" : "L");
    const auto c = designToEditor (module, letterCentre);
    g.setColour (juce::Colour (module.linked ? linkedLetterColour : letterColour));
    g.setFont (juce::Font (110.0f * moduleScale, juce::Font::bold));
    g.drawText (letter, juce::Rectangle<float> (c.x - 90.0f * moduleScale, c.y - 80.0f * moduleScale, 180.0f * moduleScale, 160.0f * moduleScale),
                juce::Justification::centred, true);
}

float VelmoraEditor::leftModuleWidth (size_t index) const
{
    // A left module followed by a right one spans the pair, so the drag overlay covers both.
    return index + 1 < modules.size() && modules[index + 1]->isRight ? pairWidth : moduleWidth;
}

void VelmoraEditor::paintDragMarks (juce::Graphics& g)
{
    // A negative dragModule means no drag is under way.
    if (dragModule < 0 || dragModule >= static_cast<int> (modules.size()))
        return;
    const auto dragged = static_cast<size_t> (dragModule);
    const auto top = moduleOffsetY;
    const auto height = moduleScale * backgroundHeight;
    const auto leftOf = [this] (size_t i) { return moduleOffsetX + moduleScale * modules[i]->x; };

    g.setColour (juce::Colour (dragOverlayColour));
    g.fillRect (leftOf (dragged), top, moduleScale * leftModuleWidth (dragged), height);

    // The marker shows where the drop will go.
    const auto nearest = nearestInstanceModule (dragX);
    if (nearest == dragged)
        return;

    const auto halfGap = 13.7f * moduleScale;
    // The marker goes past the right edge of the nearest slot when that slot comes after the
    // dragged one, and otherwise before its left edge, halfGap outside.
    auto x = modules[nearest]->instanceIndex > modules[dragged]->instanceIndex
                 ? leftOf (nearest) + moduleScale * leftModuleWidth (nearest) + halfGap
                 : leftOf (nearest) - halfGap;
    // Kept 3 units inside the content; the max stops the limits crossing when the content is
    // narrower than 6 units.
    x = juce::jlimit (moduleOffsetX + 3.0f, std::max (moduleOffsetX + 3.0f, moduleOffsetX + moduleScale * contentWidth - 3.0f), x);
    g.setColour (juce::Colour (dropMarkerColour));
    g.fillRoundedRectangle (x - 2.5f, top, 5.0f, height, 2.5f);
}
} // namespace velmora
