// libFuzzer target: the update check reads any reply body (up to the fetch's size cap) into an
// update or nothing.
#include "processor/UpdateChecker.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto body = juce::String::createStringFromData (data, (int) size);
    (void) tarnwick::UpdateChecker::findUpdate (body, "velmora", "1.0.1");
    return 0;
}
