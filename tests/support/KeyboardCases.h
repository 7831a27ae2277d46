#pragma once

// What the keyboard does in the editor, run the same way through either plug-in module: three
// mono instances of one loaded module with the console view open in A's editor. After a click on
// any control, a key that reaches the plug-in's window presses nothing and changes nothing; a text
// field that the user opens takes what is typed at once.

#include "support/ProjectChangeCases.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace velmora::test
{
enum class KeyboardStep
{
    click,        // a click on `control`, then keys straight to the plug-in's window
    drag,         // `control` dragged to the third module, then keys
    rename,       // a double-click on B's name tab, `text` typed and Return
    savePreset,   // PRESETS, "Save Preset", `text` typed, Return, then Save clicked
    saveConsoles, // CONSOLES, "Save Console Preset...", `text` typed and Return
    typeGain,     // the gear, A\'s input gain value box, `text` typed and Return
};

enum class KeyboardControl
{
    none,
    consoleButton,
    presetButton,
    consolesButton,
    settingsButton,
    manualButton, // "?" in the settings
    knob,
    lever, // the bandpass switch
    nameTab,
};

struct KeyboardCase
{
    const char* what;
    KeyboardStep step;
    KeyboardControl control = KeyboardControl::none;
    const char* text = "";
};

inline const std::vector<KeyboardCase>& keyboardCases()
{
    static const std::vector<KeyboardCase> cases {
        { "CONSOLE (the view goes off)", KeyboardStep::click, KeyboardControl::consoleButton },
        { "CONSOLE (the view comes back)", KeyboardStep::click, KeyboardControl::consoleButton },
        { "PRESETS, its menu dismissed", KeyboardStep::click, KeyboardControl::presetButton },
        { "CONSOLES, its menu dismissed", KeyboardStep::click, KeyboardControl::consolesButton },
        { "the gear", KeyboardStep::click, KeyboardControl::settingsButton },
        { "the manual's \"?\"", KeyboardStep::click, KeyboardControl::manualButton },
        { "a knob", KeyboardStep::click, KeyboardControl::knob },
        { "the bandpass switch", KeyboardStep::click, KeyboardControl::lever },
        { "a name tab", KeyboardStep::click, KeyboardControl::nameTab },
        { "a name tab renamed", KeyboardStep::rename, KeyboardControl::nameTab, "Bass" },
        { "a name tab dragged", KeyboardStep::drag, KeyboardControl::nameTab },
        { "a preset saved under a typed name", KeyboardStep::savePreset, KeyboardControl::presetButton, "Vox One" },
        { "a console preset saved under a typed name", KeyboardStep::saveConsoles, KeyboardControl::consolesButton, "Mix A" },
        { "an input gain typed into the settings", KeyboardStep::typeGain, KeyboardControl::settingsButton, "3" },
    };
    return cases;
}

// Where the controls are for three mono instances in the console view: the header's layout from
// the right (gear 28, PRESETS 90, CONSOLES 84 px, 4 px apart, 8 px from the edge) and the settings
// panel's (a 16 px margin, "?" at the left of its first row, Close at the right).
struct KeyboardGeometry : ConsoleGeometry
{
    using ConsoleGeometry::ConsoleGeometry;

    std::pair<int, int> at (KeyboardControl control) const
    {
        switch (control)
        {
            case KeyboardControl::consoleButton: return consoleButton();
            case KeyboardControl::presetButton: return { width - 85, 19 };
            case KeyboardControl::consolesButton: return { width - 176, 19 };
            case KeyboardControl::settingsButton: return { width - 22, 19 };
            case KeyboardControl::manualButton: return { 36, 32 };
            case KeyboardControl::knob: return { centreX (0), designY (882.8f) };
            case KeyboardControl::lever: return { designX (0, 295.0f), designY (3661.0f) };
            case KeyboardControl::nameTab: return nameTab (0);
            case KeyboardControl::none: break;
        }
        return { 0, 0 };
    }

    // Clear of every control in the header.
    static std::pair<int, int> emptyHeader() { return { 150, 19 }; }
    std::pair<int, int> settingsClose() const { return { width - 51, 32 }; }
    // The input gain's value box: the slider's row 120 px down the panel, the box at its right.
    std::pair<int, int> inputGainBox() const { return { width - 51, 134 }; }
    std::pair<int, int> manualClose() const { return { width - 66, 31 }; }
    // The name dialog's Save button: a box of 320 px at most, centred, the button at its right.
    std::pair<int, int> nameDialogSave() const
    {
        const auto box = std::min (width - 40, 320);
        return { width / 2 - box / 2 + 8 + (box - 16) - 45, height / 2 + 16 };
    }

    int designX (int position, float x) const
    {
        return static_cast<int> (std::lround (offsetX + scale * (static_cast<float> (position) * 1312.4f + x)));
    }
    int designY (float y) const { return static_cast<int> (std::lround (offsetY + scale * y)); }
};

// The user's home folder for one scope: the plug-in keeps its presets under it.
class ScopedHome
{
public:
    explicit ScopedHome (const std::filesystem::path& folder)
    {
        if (const char* old = std::getenv ("HOME"))
            previous = old;
        ::setenv ("HOME", folder.string().c_str(), 1);
    }
    ~ScopedHome()
    {
        if (previous)
            ::setenv ("HOME", previous->c_str(), 1);
        else
            ::unsetenv ("HOME");
    }
    ScopedHome (const ScopedHome&) = delete;
    ScopedHome& operator= (const ScopedHome&) = delete;

    static std::filesystem::path presets (const std::filesystem::path& home, const char* kind)
    {
        return home / ".config" / "Velmora" / kind;
    }

private:
    std::optional<std::string> previous;
};

// A point inside the plug-in's window in either view.
constexpr int insideX = 20, insideY = 45;

// What the editor shows once it has handled what came and stopped changing (a busy machine may
// still be painting).
inline std::size_t settledPicture (ProjectChangeHost& host)
{
    host.input().wake (insideX, insideY);
    auto last = host.input().pictureDigest();
    for (int waited = 0; waited < 3000; waited += 200)
    {
        host.pump (200);
        const auto now = host.input().pictureDigest();
        if (now == last)
            break;
        last = now;
    }
    return last;
}

// The whole saved state of every instance.
inline std::vector<std::vector<uint8_t>> savedStates (ProjectChangeHost& host)
{
    std::vector<std::vector<uint8_t>> states;
    for (std::size_t i = 0; i < host.instanceCount(); ++i)
        states.push_back (host.savedState (i));
    return states;
}

inline bool fileHolds (const std::filesystem::path& file, const std::string& text)
{
    std::ifstream in (file);
    const std::string content { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    return content.find (text) != std::string::npos;
}

// Three mono instances in a host that holds none yet, and the first one's editor open with the
// console view on.
inline void openConsoleOfThree (ProjectChangeHost& host)
{
    for (int i = 0; i < 3; ++i)
        host.addInstance();
    host.loadState (0, stateBlockOf (R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS console="1"/>)"));
    host.openEditor (0);
    host.pump (500);
}

// Runs the table through a host that holds no instance yet, with `home` as the user's home folder.
inline void runKeyboardCases (ProjectChangeHost& host, const std::filesystem::path& home)
{
    const ScopedHome scopedHome (home);
    openConsoleOfThree (host);
    ASSERT_TRUE (host.input().isAvailable()) << "no X display with the test extension";
    auto& input = host.input();

    for (const auto& c : keyboardCases())
    {
        SCOPED_TRACE (c.what);
        const auto size = host.editorSize();
        const KeyboardGeometry console (size, 3);
        const auto [x, y] = console.at (c.control);
        switch (c.step)
        {
            case KeyboardStep::click:
            case KeyboardStep::drag:
            {
                if (c.control == KeyboardControl::manualButton)
                    input.click (console.at (KeyboardControl::settingsButton).first, 19);
                if (c.step == KeyboardStep::drag)
                    input.drag (x, y, console.centreX (2), y);
                else
                    input.click (x, y);
                if (input.popupCount() > 0)
                {
                    const auto [hx, hy] = KeyboardGeometry::emptyHeader();
                    input.click (hx, hy);
                }
                EXPECT_EQ (input.popupCount(), 0);
                // Away from the editor, so that nothing it shows follows the pointer.
                input.hover (size.first + 40, size.second + 40);
                host.pump (700);
                host.takeNotices();
                const auto before = savedStates (host);
                const auto picture = settledPicture (host);
                for (const char* key : { "space", "Return" })
                    input.sendKeyTo (insideX, insideY, key);
                host.pump (400);
                const auto notices = host.takeNotices();
                EXPECT_EQ (std::count (notices.begin(), notices.end(), 0), static_cast<long> (notices.size()))
                    << "a key told the host of a change";
                EXPECT_TRUE (savedStates (host) == before) << "a key changed what the project keeps";
                EXPECT_EQ (input.popupCount(), 0) << "a key opened a menu";
                EXPECT_EQ (settledPicture (host), picture) << "a key changed what the editor shows";
                if (c.control == KeyboardControl::manualButton)
                {
                    const auto [mx, my] = console.manualClose();
                    input.click (mx, my);
                }
                if (c.control == KeyboardControl::settingsButton || c.control == KeyboardControl::manualButton)
                {
                    const auto [sx, sy] = console.settingsClose();
                    input.click (sx, sy);
                }
                break;
            }
            case KeyboardStep::rename:
            {
                const auto [tx, ty] = console.nameTab (1);
                input.doubleClick (tx, ty);
                input.typeLine (c.text);
                host.pump (300);
                const auto block = host.savedState (1);
                EXPECT_NE (std::string (block.begin(), block.end()).find (std::string ("trackName=\"") + c.text + "\""),
                           std::string::npos);
                break;
            }
            case KeyboardStep::savePreset:
            {
                input.click (x, y);
                ASSERT_TRUE (input.clickMenuItem (true)) << "no preset menu";
                input.typeText (c.text);
                // Return in the name field does nothing: the dialog stays, no menu opens.
                input.pressKey ("Return");
                EXPECT_EQ (input.popupCount(), 0);
                const auto [sx, sy] = console.nameDialogSave();
                input.click (sx, sy);
                host.pump (300);
                EXPECT_TRUE (fileHolds (ScopedHome::presets (home, "Presets") / (std::string (c.text) + ".preset"), "band1Gain"))
                    << "no preset saved under the typed name";
                break;
            }
            case KeyboardStep::saveConsoles:
            {
                input.click (x, y);
                ASSERT_TRUE (input.clickMenuItem (false)) << "no console-preset menu";
                host.pump (500);
                input.typeLine (c.text);
                host.pump (300);
                EXPECT_TRUE (fileHolds (ScopedHome::presets (home, "ConsolePresets") / (std::string (c.text) + ".consolepreset"),
                                        c.text))
                    << "no console preset saved under the typed name";
                break;
            }
            case KeyboardStep::typeGain:
            {
                input.click (x, y);
                const auto [gx, gy] = console.inputGainBox();
                input.click (gx, gy);
                input.typeLine (c.text);
                host.pump (300);
                const auto block = host.savedState (0);
                EXPECT_NE (std::string (block.begin(), block.end()).find (std::string (R"(id="inputGain" value=")") + c.text),
                           std::string::npos)
                    << "the typed gain did not arrive";
                const auto [sx, sy] = console.settingsClose();
                input.click (sx, sy);
                break;
            }
        }
    }
    host.closeEditor();
}
} // namespace velmora::test
