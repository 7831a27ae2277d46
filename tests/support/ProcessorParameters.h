#pragma once

#include "processor/VelmoraProcessor.h"
#include <gtest/gtest.h>

namespace velmora::test
{
inline float plainValue (VelmoraProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

// Sets a parameter the way a host or the editor does, in its own units.
inline void setPlain (VelmoraProcessor& p, const juce::String& id, float plain)
{
    auto* parameter = p.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}
} // namespace velmora::test
