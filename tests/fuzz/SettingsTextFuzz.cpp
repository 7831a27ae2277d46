// libFuzzer target: the settings file reader takes any text and gives a flag or nothing.
#include "processor/Settings.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    (void) velmora::readSettingsText (juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size));
    return 0;
}
