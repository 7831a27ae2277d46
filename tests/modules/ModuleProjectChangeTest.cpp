// The built VST3 module in JUCE's own VST3 hosting: what its host hears of the project changing,
// through IComponentHandler2::setDirty, which that hosting passes on as a change of state that is
// no parameter. Needs an X display with a window manager.

#include "modules/Vst3ProjectHost.h"

TEST (ModuleEditorProjectChanged, EveryEditTellsTheHostsOfTheInstancesItChangedAndNothingElseDoes)
{
    velmora::test::Vst3ProjectHost host;
    velmora::test::runProjectChangeCases (host);
}
