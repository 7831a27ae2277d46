// The console side of the editor: selection and linked edits, the track menu, reordering and
// the guard against instances that leave the registry while the editor still points at them.
#include "editor/VelmoraEditor.h"

#include "editor/StereoModes.h"
#include "processor/VelmoraProcessor.h"
#include <algorithm>
#include <cmath>

namespace velmora
{
namespace
{
// Bands are numbered from 1 in ids. Band 0, kind "Gain", right side gives "band1GainR".
juce::String bandParameterId (const char* kind, int band, bool right)
{
    return "band" + juce::String (band + 1) + kind + (right ? "R" : "");
}

// The parameter that control type `type` of band `band` writes: 0 gain knob, 1 frequency ring,
// 2 low shelf, 3 high shelf, 4 EQ IN, 5 bandpass.
juce::String controlParameterId (int type, int band, bool right)
{
    // The shelf types ignore band, so type 2 on the right side is always "band1ShelfR". EQ IN and
    // bandpass have no right twin. Any type other than 0 to 4 lands on bandpass.
    switch (type)
    {
        case 0: return bandParameterId ("Gain", band, right);
        case 1: return bandParameterId ("Freq", band, right);
        case 2: return right ? "band1ShelfR" : "band1Shelf";
        case 3: return right ? "band3ShelfR" : "band3Shelf";
        case 4: return "eqIn";
        default: return "bandpassIn";
    }
}

// Divides by the maximum without subtracting the minimum: value 3 with maximum 12 gives 0.25. A
// maximum of zero or less gives 0.
float normalisedSliderValue (const juce::Slider& slider)
{
    const auto maximum = slider.getMaximum();
    return maximum > 0.0 ? static_cast<float> (slider.getValue() / maximum) : 0.0f;
}

// Reads the control that controlParameterId names for the same type and band. Toggles become
// exactly 0 or 1.
float controlValue (const VelmoraEditor::Module& module, int type, int band)
{
    switch (type)
    {
        case 0: return normalisedSliderValue (module.gain[band]);
        case 1: return normalisedSliderValue (module.freq[band]);
        case 2: return module.lowShelf.getToggleState() ? 1.0f : 0.0f;
        case 3: return module.highShelf.getToggleState() ? 1.0f : 0.0f;
        case 4: return module.eqIn.getToggleState() ? 1.0f : 0.0f;
        default: return module.bandpass.getToggleState() ? 1.0f : 0.0f;
    }
}

// Each write is wrapped in its own begin and end, so a host records it as one complete gesture.
void setAsGesture (juce::RangedAudioParameter& parameter, float normalised)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalised);
    parameter.endChangeGesture();
}
} // namespace

//==============================================================================
bool VelmoraEditor::isLive (const VelmoraProcessor* p, int processorNumber, const std::vector<VelmoraProcessor*>& registered)
{
    // Membership in the snapshot is checked before p is dereferenced. A processorNumber of -1
    // skips the comparison. Otherwise the pointer must still carry the instance number recorded
    // for it.
    if (p == nullptr || std::find (registered.begin(), registered.end(), p) == registered.end())
        return false;
    // Only read once the snapshot shows the instance alive.
    return processorNumber < 0 || p->getInstanceNumber() == processorNumber;
}

// Uses one registry snapshot for both passes. Dead processors leave the selection, and modules
// whose instance is no longer live are abandoned.
bool VelmoraEditor::dropGoneInstances()
{
    const auto registered = ConsoleRegistry::getInstances();
    bool gone = false;
    for (auto it = selection.begin(); it != selection.end();)
    {
        const auto live = isLive (*it, -1, registered);
        gone = gone || ! live;
        // erase returns the next element, so the iterator is advanced only when nothing was
        // removed.
        it = live ? std::next (it) : selection.erase (it);
    }
    for (auto& module : modules)
    {
        if (module->processor != nullptr && ! isLive (module->processor, module->processorNumber, registered))
            abandonModule (*module);
        // Modules abandoned on an earlier call count as well, so the result stays true while any
        // module is detached.
        gone = gone || module->processor == nullptr;
    }
    return gone;
}

void VelmoraEditor::abandonModule (Module& module)
{
    // The instance's parameters are gone: an attachment's destructor would unregister from them,
    // and a knob in mid-drag would close its gesture on them. The attachments are left behind.
    for (auto& attachment : module.gainAttachments)
        (void) attachment.release();
    for (auto& attachment : module.freqAttachments)
        (void) attachment.release();
    for (auto* attachment : { &module.lowShelfAttachment, &module.highShelfAttachment, &module.eqInAttachment,
                              &module.bandpassAttachment })
        (void) attachment->release();
    // Clearing the knobs' parameter pointers keeps later presses, double-clicks and destruction
    // from starting or ending gestures on the gone parameters.
    for (int b = 0; b < 3; ++b)
    {
        module.gain[b].parameter = nullptr;
        module.freq[b].parameter = nullptr;
    }
    module.processor = nullptr;
    module.linked = false;
}

void VelmoraEditor::endDrag()
{
    // pressedModule is cleared on every call. The cursor reset and repaint happen only when a
    // name-tab drag was showing.
    pressedModule = -1;
    if (dragModule < 0)
        return;
    dragModule = -1;
    setMouseCursor (juce::MouseCursor::NormalCursor);
    repaint();
}

// Stops copying once the line reaches maximumTrackNameLength, then trims. "Bass\r\n\tDI" becomes
// "Bass DI": the \r adds one space, and \n and \t fall in the same run.
juce::String VelmoraEditor::cleanTrackName (const juce::String& name)
{
    // One line: each run of line breaks, tabs or other control characters becomes one space.
    juce::String line;
    bool inControlRun = false;
    for (auto t = name.getCharPointer(); ! t.isEmpty() && line.length() < maximumTrackNameLength; ++t)
    {
        const auto c = *t;
        const auto control = c < 0x20 || c == 0x7f;
        if (! control)
            line += juce::String::charToString (c);
        else if (! inControlRun)
            line += ' ';
        inControlRun = control;
    }
    return line.trim();
}

//==============================================================================
void VelmoraEditor::propagateToSelection (Module& module, int controlType, int band)
{
    // Acts only in console view, with at least two instances selected and the source among them.
    // The value is read once from the source, and each other live target gets it in a separate
    // gesture. A gain knob at 6 of maximum 12 writes 0.5 everywhere.
    if (! consoleView || selection.size() < 2 || selection.count (module.processor) == 0)
        return;
    const auto registered = ConsoleRegistry::getInstances();
    if (! isLive (module.processor, module.processorNumber, registered))
        return;

    const auto value = controlValue (module, controlType, band);
    for (auto* target : selection)
    {
        if (target == module.processor || ! isLive (target, -1, registered))
            continue;
        // A right module writes the right twins only where they are in use (dual mono, mid/side).
        const auto useRight = module.isRight && target->getTotalNumInputChannels() >= 2 && ! isLinkedStereo (*target);
        if (auto* parameter = target->parameters.getParameter (controlParameterId (controlType, band, useRight)))
            setAsGesture (*parameter, value);
    }
}

//==============================================================================
juce::PopupMenu VelmoraEditor::buildTrackMenu (int stereoMode)
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Stereo mode");
    // Ids 1 to 3 stand for modes 0 to 2. The ticks use <= and >=, so exactly one item is ticked
    // for any mode value.
    menu.addItem (1, "Dual Mono", true, stereoMode <= 0);
    menu.addItem (2, "Stereo (linked)", true, stereoMode == 1);
    menu.addItem (3, "Mid / Side", true, stereoMode >= 2);
    return menu;
}

void VelmoraEditor::showTrackMenu (VelmoraProcessor* p)
{
    // The menu is offered only for live instances with at least two input channels.
    if (! isLive (p, -1, ConsoleRegistry::getInstances()) || p->getTotalNumInputChannels() < 2)
        return;
    const auto* raw = p->parameters.getRawParameterValue ("stereoMode");
    // A missing parameter counts as Dual Mono. The stored float is rounded to the nearest mode.
    const auto mode = raw != nullptr ? static_cast<int> (std::nearbyint (raw->load())) : 0;
    // At the pointer, drawn at the editor's scale and with its look (which keeps the focus in the
    // plug-in while the menu shows).
    auto menu = buildTrackMenu (mode);
    menu.setLookAndFeel (&getLookAndFeel());
    // The instance number is captured now so the callback can tell when p has gone or belongs to
    // another instance.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withMousePosition(),
                        makeTrackMenuCallback (this, p, p->getInstanceNumber()));
}

std::function<void (int)> VelmoraEditor::makeTrackMenuCallback (juce::Component::SafePointer<VelmoraEditor> editor,
                                                                VelmoraProcessor* p, int processorNumber)
{
    return [editor, p, processorNumber] (int result) {
        // The SafePointer turns a choice made after the editor was deleted into a no-op.
        if (auto* e = editor.getComponent())
            e->applyTrackMenuChoice (p, processorNumber, result);
    };
}

void VelmoraEditor::applyTrackMenuChoice (VelmoraProcessor* p, int processorNumber, int result)
{
    // Result 0 is a dismissed menu. Ids 1, 2 and 3 map back to modes 0, 1 and 2, the inverse of
    // buildTrackMenu.
    if (result <= 0 || ! isLive (p, processorNumber, ConsoleRegistry::getInstances()))
        return;
    setStereoMode (*p, result == 1 ? 0 : (result == 2 ? 1 : 2));
}

//==============================================================================
void VelmoraEditor::onNameTabDrag (Module& module, float x)
{
    const auto it = std::find_if (modules.begin(), modules.end(), [&module] (const auto& m) { return m.get() == &module; });
    if (it == modules.end() || ! consoleView)
        return;
    // The index stored for the drag indicator is the one leftModuleIndexOf returns for the dragged
    // module's position.
    dragModule = leftModuleIndexOf (static_cast<int> (std::distance (modules.begin(), it)));
    dragX = x;
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    repaint();
}

void VelmoraEditor::onNameTabDrop (Module& module, float x)
{
    if (dragModule >= 0)
    {
        dragModule = -1;
        setMouseCursor (juce::MouseCursor::NormalCursor);
        repaint();
    }
    // The reorder is scheduled whether or not a drag indicator was showing.
    reorderLater (module.processor, x);
}

void VelmoraEditor::reorderLater (VelmoraProcessor* p, float x)
{
    // The reorder rebuilds the modules, which deletes the name tab whose release is running.
    if (p == nullptr)
        return;
    juce::Component::SafePointer<VelmoraEditor> editor (this);
    const auto number = p->getInstanceNumber();
    // The instance number is captured with p so that a callback run after p was replaced does
    // nothing.
    juce::MessageManager::callAsync ([editor, p, number, x] {
        if (auto* e = editor.getComponent())
            if (isLive (p, number, ConsoleRegistry::getInstances()))
                e->reorderInstance (p, x);
    });
}

size_t VelmoraEditor::nearestInstanceModule (float x) const
{
    // Ties keep the module further left.
    float best = 1.0e9f;
    size_t nearest = 0;
    for (size_t i = 0; i < modules.size(); ++i)
    {
        if (modules[i]->isRight)
            continue;
        const auto centre = moduleOffsetX + moduleScale * modules[i]->x + moduleScale * leftModuleWidth (i) * 0.5f;
        const auto d = std::abs (centre - x);
        if (d < best)
        {
            best = d;
            nearest = i;
        }
    }
    return nearest;
}

void VelmoraEditor::reorderInstance (VelmoraProcessor* p, float dropX)
{
    if (modules.empty())
        return;
    auto list = ConsoleRegistry::getOrderedInstances();
    const auto found = std::find (list.begin(), list.end(), p);
    if (found == list.end())
        return;
    const auto pos = static_cast<int> (std::distance (list.begin(), found));

    // The target is the ordered position of the module nearest the drop. A drop on its own
    // position, or past the list, changes nothing.
    const auto target = modules[nearestInstanceModule (dropX)]->instanceIndex;
    if (target == pos || target >= static_cast<int> (list.size()))
        return;

    // Erasing before inserting places p at exactly the target index: moving A to 2 in A B C D
    // gives B C A D.
    list.erase (found);
    list.insert (list.begin() + target, p);
    // Every instance gets its new index as consoleOrder, then the registry's listeners are told
    // and the modules are rebuilt to match.
    for (size_t i = 0; i < list.size(); ++i)
        list[i]->setUserStateProperty ("consoleOrder", static_cast<int> (i));

    ConsoleRegistry::notifyInstancesChanged();
    rebuildModules();
}
} // namespace velmora
