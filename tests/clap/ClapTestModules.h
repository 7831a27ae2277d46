#pragma once

#include "ClapTestHost.h"

namespace velmora::test
{
// The modules under test, loaded and initialised once for the whole program and
// deinitialised and closed at its end, so that the leak check sees the full life cycle.
ClapLibrary& velmoraLibrary();
ClapLibrary& probeLibrary();
} // namespace velmora::test
