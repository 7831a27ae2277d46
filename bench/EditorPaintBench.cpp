// Cost of painting the module strip offscreen: a full paint (layer and every control
// rendered anew) against a paint after one knob moved, for the stereo editor and a console of
// eight modules, at device scale 1 and 2; and the images a steady paint allocates (none).
#if VELMORA_BENCH_WITH_JUCE
 #include "Summary.h"
 #include "editor/VelmoraEditor.h"
 #include "processor/VelmoraProcessor.h"

 #include <benchmark/benchmark.h>

 #include <memory>
 #include <vector>

namespace velmora
{
// The editor's inner state, as the benchmark needs it.
struct VelmoraEditorTestAccess
{
    static std::vector<std::unique_ptr<VelmoraEditor::Module>>& modules (VelmoraEditor& e) { return e.modules; }
    static juce::Image& backgroundCache (VelmoraEditor& e) { return e.backgroundCache; }
    static void tick (VelmoraEditor& e) { e.timerCallback(); }
};
} // namespace velmora

namespace
{
using Access = velmora::VelmoraEditorTestAccess;

void juceRuntime()
{
    static auto* runtime = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (runtime);
}

struct Session
{
    // Console: eight mono instances side by side; otherwise one stereo instance on its own.
    explicit Session (bool console)
    {
        juceRuntime();
        const auto count = console ? 8 : 1;
        for (int i = 0; i < count; ++i)
        {
            auto p = std::make_unique<velmora::VelmoraProcessor>();
            const auto set = console ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
            auto layout = p->getBusesLayout();
            layout.inputBuses.getReference (0) = set;
            layout.outputBuses.getReference (0) = set;
            p->setBusesLayout (layout);
            instances.push_back (std::move (p));
        }
        instances.front()->parameters.state.setProperty ("console", console, nullptr);
        editor.reset (dynamic_cast<velmora::VelmoraEditor*> (instances.front()->createEditor()));
        Access::tick (*editor);
    }

    ~Session()
    {
        editor.reset();
        instances.clear();
    }

    void paint (juce::Image& target, float scale)
    {
        juce::Graphics g (target);
        g.addTransform (juce::AffineTransform::scale (scale));
        editor->paint (g);
    }

    void invalidateEverything()
    {
        Access::backgroundCache (*editor) = {};
        for (auto& module : Access::modules (*editor))
        {
            for (auto& cache : module->knobCaches)
                cache.valid = false;
            for (auto& cache : module->buttonCaches)
                cache.valid = false;
            module->switchCache.valid = false;
            module->lampCache.valid = false;
        }
    }

    // Copies keep the images alive, so a changed pixel-data pointer means a new image.
    std::vector<juce::Image> images()
    {
        std::vector<juce::Image> result { Access::backgroundCache (*editor) };
        for (auto& module : Access::modules (*editor))
        {
            for (auto* cache : { &module->knobCaches[0], &module->knobCaches[1], &module->knobCaches[2], &module->buttonCaches[0],
                                 &module->buttonCaches[1], &module->buttonCaches[2], &module->switchCache, &module->lampCache })
                result.push_back (cache->image);
        }
        return result;
    }

    std::vector<std::unique_ptr<velmora::VelmoraProcessor>> instances;
    std::unique_ptr<velmora::VelmoraEditor> editor;
};

// range(0): 0 stereo editor, 1 console of eight; range(1): device scale; range(2): 0 full
// paint, 1 one knob moved, 2 nothing changed.
void editorPaint (benchmark::State& state)
{
    Session session (state.range (0) != 0);
    const auto scale = static_cast<float> (state.range (1));
    auto& editor = *session.editor;
    juce::Image target (juce::Image::RGB, juce::roundToInt (static_cast<float> (editor.getWidth()) * scale),
                        juce::roundToInt (static_cast<float> (editor.getHeight()) * scale), false);
    session.paint (target, scale);
    auto& knob = Access::modules (editor).front()->gainAngle[1];
    const auto mode = state.range (2);
    const auto before = session.images();
    double newImages = 0.0;

    for (auto _ : state)
    {
        if (mode == 0)
            session.invalidateEverything();
        else if (mode == 1)
            knob = knob == 0.0f ? 0.01f : 0.0f;
        session.paint (target, scale);
        benchmark::ClobberMemory();
    }
    if (mode == 2)
    {
        const auto after = session.images();
        for (size_t i = 0; i < after.size(); ++i)
            newImages += after[i].getPixelData() != before[i].getPixelData() ? 1.0 : 0.0;
    }
    state.counters["newImages"] = newImages;
    state.counters["width"] = editor.getWidth();
}

BENCHMARK (editorPaint)
    ->ArgsProduct ({ { 0, 1 }, { 1, 2 }, { 0, 1, 2 } })
    ->Unit (benchmark::kMicrosecond);

velmora::bench::SummaryLine editorPaintSummary { [] {
    for (const auto* view : { "stereo", "console8" })
    {
        const std::string v = view[0] == 's' ? "0" : "1";
        for (const auto* scale : { "1", "2" })
        {
            const auto base = "editorPaint/" + v + "/" + scale + "/";
            const auto name = std::string ("editor_paint_") + view + "_x" + scale;
            velmora::bench::addTime (name + "_full_ms", base + "0", 1e3);
            velmora::bench::addTime (name + "_one_knob_ms", base + "1", 1e3);
            velmora::bench::addTime (name + "_unchanged_ms", base + "2", 1e3);
            velmora::bench::addCounter (name + "_unchanged_new_images", base + "2", "newImages");
        }
    }
} };
} // namespace
#endif
