#include "processor/NestingScan.h"

#include <cstring>

namespace tarnwick
{
bool jsonNestsDeeperThan (const juce::String& text, int maxDepth)
{
    // UTF-8 bytes: quotes, brackets and the backslash are ASCII and never part of a longer character.
    int depth = 0;
    for (const char* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const char c = *p;
        if (c == '"' || c == '\'')
        {
            for (++p; *p != c; ++p)
            {
                if (*p == 0)
                    return false; // the reader stops at an unterminated string
                if (*p == '\\' && *++p == 0)
                    return false;
            }
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return true;
        }
        else if ((c == ']' || c == '}') && depth > 0)
        {
            --depth;
        }
    }
    return false;
}

bool xmlMayNestDeeperThan (const juce::String& text, int maxDepth)
{
    const char* p = text.toRawUTF8();
    if (std::strstr (p, "<!DOCTYPE") != nullptr)
        return true;
    // Text after a processing instruction inside an element sends the reader round one loop for
    // ever; a saved state has only the declaration, first.
    const char* start = p;
    while (*start == ' ' || *start == '\t' || *start == '\r' || *start == '\n')
        ++start;
    if (std::strstr (std::strncmp (start, "<?", 2) == 0 ? start + 2 : start, "<?") != nullptr)
        return true;

    int openings = 0;
    for (; *p != 0; ++p)
        if (*p == '<' && ++openings > maxDepth)
            return true;
    return false;
}
} // namespace tarnwick
