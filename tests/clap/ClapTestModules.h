#pragma once

#include "ClapTestHost.h"
#include <string>

namespace velmora::test
{
// The modules under test, loaded and initialised once for the whole program and
// deinitialised and closed at its end, so that the leak check sees the full life cycle.
// The probe module is built and loaded only where its cases run (not on Windows).
ClapLibrary& velmoraLibrary();
ClapLibrary& probeLibrary();

// Runs the command-line host's "info" on the VST3 module built beside the CLAP one, with
// `arguments` appended, into `output`; false when the run fails.
bool runVst3Info (const std::string& arguments, std::string& output);
} // namespace velmora::test
