#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::test
{
// A state block as the processor writes one: magic, little-endian length, the XML and its nul.
inline std::vector<uint8_t> stateBlockOf (const std::string& xml)
{
    std::vector<uint8_t> block { 'V', 'C', '2', '!' };
    const auto length = static_cast<uint32_t> (xml.size() + 1);
    for (int i = 0; i < 4; ++i)
        block.push_back (static_cast<uint8_t> (length >> (8 * i)));
    block.insert (block.end(), xml.begin(), xml.end());
    block.push_back (0);
    return block;
}
} // namespace velmora::test
