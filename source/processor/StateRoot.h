#pragma once

#include <juce_core/juce_core.h>

namespace velmora
{
// The root tag of a saved state block.
inline constexpr const char* stateRootTag = "PARAMETERS";

// True when `xml` is the root of a saved state. The tag is matched regardless of case, and
// compared directly: XmlElement::hasTagName asserts on a case-only match. [any thread]
inline bool isStateRoot (const juce::XmlElement& xml)
{
    return xml.getTagName().equalsIgnoreCase (stateRootTag);
}
} // namespace velmora
