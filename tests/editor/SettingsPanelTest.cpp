// The settings overlay: gains, the process-wide NAM switch, the update notice and the "?" button.
#include "EditorTestSupport.h"
#include "processor/Settings.h"
#include "support/LocalHttpServer.h"
#include "support/ScopedEnvironment.h"

namespace velmora
{
struct SettingsPanelTestAccess
{
    static juce::TextButton& namOn (SettingsPanel& p) { return p.namOnButton; }
    static juce::TextButton& namOff (SettingsPanel& p) { return p.namOffButton; }
    static juce::HyperlinkButton& updateLink (SettingsPanel& p) { return p.updateLink; }
    static juce::Slider& inputSlider (SettingsPanel& p) { return p.inputSlider; }
    static juce::Slider& outputSlider (SettingsPanel& p) { return p.outputSlider; }
    static juce::Component& closeButton (SettingsPanel& p) { return p.closeButton; }
    static juce::Component& title (SettingsPanel& p) { return p.titleLabel; }
    static juce::Component& namHelp (SettingsPanel& p) { return p.namHelpLabel; }
    static bool timerRunning (SettingsPanel& p) { return p.isTimerRunning(); }
    // Moving helpPressStartMs back by ms while the button is down makes the press look that much
    // longer to onHelpButtonClicked.
    static void pressHelpFor (SettingsPanel& p, juce::int64 ms)
    {
        p.helpButton.setState (juce::Button::buttonDown);
        p.helpPressStartMs -= ms;
        p.helpButton.setState (juce::Button::buttonNormal);
        p.onHelpButtonClicked();
    }
};
} // namespace velmora

using namespace velmora;
using namespace velmora::test;
using PanelAccess = velmora::SettingsPanelTestAccess;

namespace
{
// A settings file of the test's own, with the process-wide flag put back afterwards.
struct ScopedSettingsFile
{
    // The environment variable points the settings file at the test's path for the object's
    // lifetime. Member order matters: flagBefore is read before the constructor body clears the
    // flag, and file is set before redirect uses its path.
    explicit ScopedSettingsFile (juce::File f)
        : file (std::move (f)), redirect ("VELMORA_SETTINGS_FILE", file.getFullPathName())
    {
        namHybridEnabled() = false;
    }
    ~ScopedSettingsFile() { namHybridEnabled() = flagBefore; }

    const bool flagBefore = namHybridEnabled().load();
    juce::File file;
    ScopedEnvironment redirect;
};

struct ScopedUpdateServer
{
    // Points the update checker at the local server; the destructor clears the override.
    explicit ScopedUpdateServer (const LocalHttpServer& server) { tarnwick::UpdateChecker::setServerForTesting (server.baseAddress()); }
    ~ScopedUpdateServer() { tarnwick::UpdateChecker::setServerForTesting ({}); }
};

bool showsOn (SettingsPanel& p)
{
    // Both buttons must agree, so a half-updated pair does not count as on.
    return PanelAccess::namOn (p).getToggleState() && ! PanelAccess::namOff (p).getToggleState();
}
} // namespace

TEST (SettingsPanel, NamSwitchWritesFlagAndFileAndEveryPanelFollows)
{
    TemporaryFolder folder;
    const ScopedSettingsFile settings (folder.getFile().getChildFile ("settings.json"));
    VelmoraProcessor first, second;
    SettingsPanel a (first), b (second);
    a.setSize (420, 640);
    b.setSize (420, 640);
    // Only b is made visible, so its refresh timer runs; a is updated directly by its own click.
    b.setVisible (true);
    EXPECT_FALSE (showsOn (a));

    PanelAccess::namOn (a).onClick();
    EXPECT_TRUE (namHybridEnabled().load());
    EXPECT_TRUE (showsOn (a));
    EXPECT_TRUE (settings.file.loadFileAsString().contains ("true"));
    // The other instance's panel follows at its next refresh.
    EXPECT_TRUE (pumpUntil ([&] { return showsOn (b); }, std::chrono::milliseconds (500)));

    // "On" again still writes the file.
    ASSERT_TRUE (settings.file.deleteFile());
    PanelAccess::namOn (a).onClick();
    EXPECT_TRUE (settings.file.existsAsFile());
    EXPECT_TRUE (showsOn (a));

    // Another process writes the file: the watcher and the panel pick it up. The watcher looks
    // once a second; the bound leaves room for a loaded machine, where timer ticks come late.
    pumpMessages (std::chrono::milliseconds (1100));
    ASSERT_TRUE (settings.file.replaceWithText (R"({"namHybrid": false})", false, false, nullptr));
    // The external write turns the flag off; the flag and panel b must both follow.
    EXPECT_TRUE (pumpUntil ([&] { return ! namHybridEnabled().load() && ! showsOn (b); },
                            std::chrono::milliseconds (6000)));

    PanelAccess::namOff (a).onClick();
    EXPECT_FALSE (namHybridEnabled().load());
    EXPECT_TRUE (PanelAccess::namOff (a).getToggleState());
}

// The settings path lies under an ordinary file, so it cannot be created. Clicking On must still
// set the flag and the panel must still show it.
TEST (SettingsPanel, UnwritableSettingsFileKeepsTheFlagInMemory)
{
    TemporaryFolder folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    const auto blocker = folder.getFile().getChildFile ("not-a-folder");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    const ScopedSettingsFile settings (blocker.getChildFile ("settings.json"));
    VelmoraProcessor processor;
    SettingsPanel panel (processor);

    PanelAccess::namOn (panel).onClick();
    EXPECT_TRUE (namHybridEnabled().load());
    EXPECT_TRUE (showsOn (panel));
    EXPECT_FALSE (settings.file.exists());
}

TEST (SettingsPanel, UpdateNoticeShowsOnceANewerVersionIsKnown)
{
    struct Case
    {
        const char* name;
        std::string reply;
        bool shown;
    };
    const Case cases[] = {
        { "newer", R"({"velmora": {"version": "1.2.0", "url": "https://dl.example.com/velmora"}})", true },
        { "same", R"({"velmora": {"version": "1.0.1", "url": "https://dl.example.com/velmora"}})", false },
        { "broken", "not json", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LocalHttpServer server;
        server.setReply ({ 200, c.reply });
        const ScopedUpdateServer redirect (server);
        VelmoraProcessor processor;
        SettingsPanel panel (processor);
        panel.setSize (420, 640);
        panel.setVisible (true);
        auto& link = PanelAccess::updateLink (panel);

        ASSERT_TRUE (pumpUntil ([&] { return server.requestCount() > 0; }, std::chrono::milliseconds (10000)));
        // When no notice is expected, a one-second wait gives it the chance to appear wrongly
        // before the check.
        pumpUntil ([&] { return link.isVisible(); }, std::chrono::milliseconds (c.shown ? 10000 : 1000));
        EXPECT_EQ (link.isVisible(), c.shown);
        if (! c.shown)
            continue;

        EXPECT_EQ (link.getButtonText(), "Update available: v1.2.0 (you have v1.0.1) - download");
        EXPECT_EQ (link.getURL().toString (false), "https://dl.example.com/velmora");
        EXPECT_EQ (link.getBounds(), juce::Rectangle<int> (16, 64, 388, 20));

        // A later answer does not rewrite the notice already shown.
        processor.updateChecker.onResponse (
            true, R"({"velmora": {"version": "1.3.0", "url": "https://dl.example.com/other"}})");
        pumpMessages (std::chrono::milliseconds (250));
        EXPECT_TRUE (link.getButtonText().contains ("v1.2.0"));
        EXPECT_EQ (link.getURL().toString (false), "https://dl.example.com/velmora");

        savePicture (panel, "settings-panel");
    }
}

TEST (SettingsPanel, TimerRunsOnlyWhileVisible)
{
    VelmoraProcessor processor;
    SettingsPanel panel (processor);
    EXPECT_FALSE (PanelAccess::timerRunning (panel));
    panel.setVisible (true);
    EXPECT_TRUE (PanelAccess::timerRunning (panel));
    panel.setVisible (false);
    EXPECT_FALSE (PanelAccess::timerRunning (panel));
}

// A 2-second press opens the manual and a 5-second one does not, so the manual count stays at 1
// after the long press.
TEST (SettingsPanel, HelpClickShowsManualUnlessHeldFiveSeconds)
{
    VelmoraProcessor processor;
    SettingsPanel panel (processor);
    int manuals = 0;
    panel.onShowManual = [&] { ++manuals; };

    PanelAccess::pressHelpFor (panel, 2000);
    EXPECT_EQ (manuals, 1);
    PanelAccess::pressHelpFor (panel, 5000);
    EXPECT_EQ (manuals, 1);
    // A click with no recorded press still opens the manual.
    panel.helpButton.onClick();
    EXPECT_EQ (manuals, 2);
}

TEST (SettingsPanel, GainSlidersAttachedAndResetOnDoubleClick)
{
    VelmoraProcessor processor;
    SettingsPanel panel (processor);
    for (auto [slider, id] : { std::pair { &PanelAccess::inputSlider (panel), "inputGain" },
                               std::pair { &PanelAccess::outputSlider (panel), "outputGain" } })
    {
        SCOPED_TRACE (id);
        EXPECT_TRUE (slider->getTextFromValue (0.0).endsWith (" dB"));
        // A synchronous change must reach the parameter at once, while a parameter change reaches
        // the slider only after messages are pumped.
        slider->setValue (6.0, juce::sendNotificationSync);
        EXPECT_NEAR (plainValue (processor, id), 6.0f, 0.01f);
        EXPECT_TRUE (slider->isDoubleClickReturnEnabled());
        EXPECT_EQ (slider->getDoubleClickReturnValue(), 0.0);
        setPlain (processor, id, -3.0f);
        pumpMessages (std::chrono::milliseconds (50));
        EXPECT_NEAR (slider->getValue(), -3.0, 0.01);
    }
}

TEST (SettingsPanel, LayoutSqueezesWithoutOverlap)
{
    VelmoraProcessor processor;
    SettingsPanel panel (processor);
    // At 90 by 200 the close button fills the row between the 16-pixel margins (90 - 32 = 58). The
    // help button and title collapse to zero width, and the NAM help text collapses to zero height
    // without passing 200 - 16.
    panel.setSize (90, 200);
    EXPECT_EQ (PanelAccess::closeButton (panel).getBounds(), juce::Rectangle<int> (16, 16, 58, 32));
    EXPECT_EQ (panel.helpButton.getWidth(), 0);
    EXPECT_EQ (PanelAccess::title (panel).getWidth(), 0);
    EXPECT_EQ (PanelAccess::namHelp (panel).getHeight(), 0);
    EXPECT_LE (PanelAccess::namHelp (panel).getY(), 184);

    panel.setSize (420, 640);
    // At 420 wide the two NAM buttons split the 388 pixels between the margins evenly, 194 each.
    EXPECT_EQ (PanelAccess::namOff (panel).getBounds(), juce::Rectangle<int> (16, 296, 194, 28));
    EXPECT_EQ (PanelAccess::namOn (panel).getBounds(), juce::Rectangle<int> (210, 296, 194, 28));
}

// The help button must be held through 300 consecutive editor ticks before the game opens. It
// opens once per hold.
TEST (EditorGameHold, ThreeHundredTicksOpenTheGameOnce)
{
    VelmoraProcessor processor;
    EditorWindow window (processor);
    auto& editor = *window;
    auto& help = Access::settingsPanel (editor).helpButton;
    auto& game = Access::game (editor);

    help.setState (juce::Button::buttonDown);
    for (int i = 0; i < 299; ++i)
        Access::tick (editor);
    EXPECT_FALSE (game.isVisible());
    help.setState (juce::Button::buttonNormal);
    Access::tick (editor);
    // Releasing resets the accumulated hold, so the next hold starts from zero rather than from
    // 299 ticks.
    EXPECT_EQ (Access::gameHoldSeconds (editor), 0.0f);

    help.setState (juce::Button::buttonDown);
    for (int i = 0; i < 299; ++i)
        Access::tick (editor);
    EXPECT_FALSE (game.isVisible());
    Access::tick (editor);
    EXPECT_TRUE (game.isVisible());
    EXPECT_TRUE (Access::gameOpen (editor));

    // A continued hold does not open it again.
    game.setVisible (false);
    for (int i = 0; i < 100; ++i)
        Access::tick (editor);
    EXPECT_FALSE (game.isVisible());
    help.setState (juce::Button::buttonNormal);
}
