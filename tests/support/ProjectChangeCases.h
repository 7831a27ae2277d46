#pragma once

// What a host must hear of its project changing, run the same way through either plug-in module:
// three mono instances A, B and C of one loaded module, the console view open in A's editor, and
// a table of what happens to them. The user's edits of what the project keeps that are no
// parameter (a track's name, the console view switch, the console order) must tell exactly the
// instances they changed; what the host does itself, and edits that change nothing, tell none.

#include "support/StateBlock.h"
#include "support/x11/UserInput.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test
{
// A host of either module, driving instances of it and counting, per instance, the notices that
// its project changed (CLAP `state.mark_dirty`, VST3 `IComponentHandler2::setDirty`).
class ProjectChangeHost
{
public:
    virtual ~ProjectChangeHost() = default;

    virtual std::size_t instanceCount() const = 0;
    virtual void addInstance() = 0;
    virtual void removeLastInstance() = 0;
    // The plug-in's own state block ("VC2!" ...), handed over as the format's host hands it.
    virtual void loadState (std::size_t instance, const std::vector<uint8_t>& block) = 0;
    virtual void activate (std::size_t instance) = 0;
    // A host that has no track names to report (CLAP without the track-info extension) says so.
    virtual bool reportTrackName (std::size_t instance, const std::string& name) = 0;
    virtual void openEditor (std::size_t instance) = 0;
    virtual void closeEditor() = 0;
    // The open editor's size in pixels and the user's input to its window.
    virtual std::pair<int, int> editorSize() = 0;
    virtual UserInput& input() = 0;
    virtual void pump (int milliseconds) = 0;
    // The notices each instance's host received since the last call.
    virtual std::vector<int> takeNotices() = 0;
    // The plug-in's own state block, as the host saves it.
    virtual std::vector<uint8_t> savedState (std::size_t instance) = 0;
};

// Where the editor puts what the user touches, for mono instances in the console view, from the
// editor's layout: a 38-pixel header, a 22-pixel row of name tabs at the bottom, and modules of
// 1285 x 4500 design units every 1312.4 units, scaled into the rest and centred.
struct ConsoleGeometry
{
    ConsoleGeometry (std::pair<int, int> size, int instances) : width (size.first), height (size.second)
    {
        const auto content = static_cast<float> (instances - 1) * 1312.4f + 1285.0f;
        const auto area = static_cast<float> (height - 38 - 22);
        scale = std::min (static_cast<float> (width) / content, area / 4500.0f);
        offsetX = static_cast<float> (width / 2) - content * scale / 2.0f;
        offsetY = 38.0f + (area - 4500.0f * scale) / 2.0f;
    }

    static std::pair<int, int> consoleButton() { return { 42, 19 }; }
    std::pair<int, int> nameTab (int position) const { return { centreX (position), height - 11 }; }
    // Clear of every control: near the module's left edge, halfway down.
    std::pair<int, int> background (int position) const
    {
        return { static_cast<int> (std::lround (offsetX + scale * (static_cast<float> (position) * 1312.4f + 100.0f))),
                 static_cast<int> (std::lround (offsetY + scale * 2400.0f)) };
    }
    int centreX (int position) const
    {
        return static_cast<int> (std::lround (offsetX + scale * (static_cast<float> (position) * 1312.4f + 642.5f)));
    }

    int width, height;
    float scale = 1.0f, offsetX = 0.0f, offsetY = 0.0f;
};

enum class ProjectStep
{
    hostLoadsState, // the host hands `text` over as a state block to `instance`
    activation,     // every instance activated
    editorOpens,    // A's editor
    editorCloses,
    hostTrackNames, // the host names every track
    instanceJoinsAndLeaves,
    rename,        // the name tab at console position `from` double-clicked, `text` typed, Return
    consoleButton, // CONSOLE in the header clicked
    dragModule,    // the module at console position `from` dragged by its background onto `to`
    dragNameTab,   // the same by its name tab
};

struct ProjectChangeCase
{
    const char* what;
    ProjectStep step;
    std::set<int> told; // instances, A = 0, B = 1, C = 2
    int instance = 0;
    int from = 0, to = 0;
    const char* text = "";
    // Texts the saved state of an instance holds afterwards.
    std::vector<std::pair<int, std::string>> saved = {};
};

// In order, each from where the last left off. The console order starts A, B, C.
inline const std::vector<ProjectChangeCase>& projectChangeCases()
{
    static const std::string consoleOn = R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS console="1"/>)";
    static const std::string renamedAndValues = R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS console="1" trackName="Lead">)"
                                                R"(<PARAM id="band2Gain" value="8.0"/></PARAMETERS>)";
    static const std::vector<ProjectChangeCase> cases {
        { "the host loads a state that turns the console view on", ProjectStep::hostLoadsState, {}, 0, 0, 0, consoleOn.c_str() },
        { "the host activates every instance", ProjectStep::activation, {} },
        { "the editor opens", ProjectStep::editorOpens, {} },
        { "the host names the tracks", ProjectStep::hostTrackNames, {} },
        { "another instance joins and leaves", ProjectStep::instanceJoinsAndLeaves, {} },
        { "B renamed in its name tab", ProjectStep::rename, { 1 }, 0, 1, 0, "Bass", { { 1, R"(trackName="Bass")" } } },
        { "the same name typed again", ProjectStep::rename, {}, 0, 1, 0, "Bass" },
        { "A renamed in its own tab", ProjectStep::rename, { 0 }, 0, 0, 0, "Lead Vox", { { 0, R"(trackName="Lead Vox")" } } },
        { "C dragged by its module onto A: every instance gets its place", ProjectStep::dragModule, { 0, 1, 2 }, 0, 2, 0, "", { { 2, R"(consoleOrder="0")" }, { 0, R"(consoleOrder="1")" }, { 1, R"(consoleOrder="2")" } } },
        { "B dragged by its name tab onto A's place: C stays first", ProjectStep::dragNameTab, { 0, 1 }, 0, 2, 1, "", { { 2, R"(consoleOrder="0")" }, { 1, R"(consoleOrder="1")" }, { 0, R"(consoleOrder="2")" } } },
        { "a module dropped on its own place", ProjectStep::dragModule, {}, 0, 1, 1 },
        { "the host loads a state under the open editor", ProjectStep::hostLoadsState, {}, 2, 0, 0, renamedAndValues.c_str() },
        { "the editor closes", ProjectStep::editorCloses, {} },
        { "the editor opens again", ProjectStep::editorOpens, {} },
        { "the console view switched off", ProjectStep::consoleButton, { 0 } },
        { "the console view switched on", ProjectStep::consoleButton, { 0 } },
        { "the host activates every instance again", ProjectStep::activation, {} },
    };
    return cases;
}

// The notices of the first three instances once `expected` of them came (a loaded machine may be
// slow to deliver the user's input) and a while passed for any more.
inline std::vector<int> collectNotices (ProjectChangeHost& host, std::size_t expected)
{
    std::vector<int> notices (3, 0);
    const auto add = [&] {
        const auto taken = host.takeNotices();
        for (std::size_t i = 0; i < std::min<std::size_t> (3, taken.size()); ++i)
            notices[i] += taken[i];
    };
    const auto total = [&] { return static_cast<std::size_t> (notices[0] + notices[1] + notices[2]); };
    for (int waited = 0; total() < expected && waited < 10000; waited += 50)
    {
        host.pump (50);
        add();
    }
    host.pump (400);
    add();
    return notices;
}

// Runs the table through a host that holds no instance yet: each step is followed by a pause for the messages it posts,
// then every instance's notices are counted: one for each instance the step changed, none for
// the others.
inline void runProjectChangeCases (ProjectChangeHost& host)
{
    for (int i = 0; i < 3; ++i)
        host.addInstance();
    ASSERT_EQ (host.instanceCount(), 3u);
    ASSERT_TRUE (host.input().isAvailable()) << "no X display with the test extension";
    host.takeNotices();
    const char* const trackNames[] = { "Kick", "Snare", "Hats" };

    for (const auto& c : projectChangeCases())
    {
        SCOPED_TRACE (c.what);
        const ConsoleGeometry console (host.editorSize(), 3);
        auto& input = host.input();
        bool applies = true;
        switch (c.step)
        {
            case ProjectStep::hostLoadsState:
                host.loadState (static_cast<std::size_t> (c.instance), stateBlockOf (c.text));
                break;
            case ProjectStep::activation:
                for (std::size_t i = 0; i < host.instanceCount(); ++i)
                    host.activate (i);
                break;
            case ProjectStep::editorOpens:
                host.openEditor (0);
                break;
            case ProjectStep::editorCloses:
                host.closeEditor();
                break;
            case ProjectStep::hostTrackNames:
                for (std::size_t i = 0; i < host.instanceCount(); ++i)
                    applies = host.reportTrackName (i, trackNames[i]) && applies;
                break;
            case ProjectStep::instanceJoinsAndLeaves:
                host.addInstance();
                host.pump (300);
                host.removeLastInstance();
                break;
            case ProjectStep::rename:
            {
                const auto [x, y] = console.nameTab (c.from);
                input.doubleClick (x, y);
                input.typeLine (c.text);
                break;
            }
            case ProjectStep::consoleButton:
            {
                const auto [x, y] = ConsoleGeometry::consoleButton();
                input.click (x, y);
                break;
            }
            case ProjectStep::dragModule:
            {
                const auto [x, y] = console.background (c.from);
                input.drag (x, y, console.centreX (c.to), y);
                break;
            }
            case ProjectStep::dragNameTab:
            {
                const auto [x, y] = console.nameTab (c.from);
                input.drag (x, y, console.centreX (c.to), y);
                break;
            }
        }
        const auto notices = collectNotices (host, c.told.size());
        if (! applies)
            continue;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (notices[static_cast<std::size_t> (i)], c.told.count (i) != 0 ? 1 : 0)
                << "notices to instance " << static_cast<char> ('A' + i);
        for (const auto& [instance, text] : c.saved)
        {
            const auto block = host.savedState (static_cast<std::size_t> (instance));
            EXPECT_NE (std::string (block.begin(), block.end()).find (text), std::string::npos)
                << "the state of instance " << static_cast<char> ('A' + instance) << " lacks " << text;
        }
    }
}
} // namespace velmora::test
