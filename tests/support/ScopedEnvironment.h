#pragma once

#include <juce_core/juce_core.h>
#include <cstdlib>
#include <optional>

namespace velmora::test
{
// Sets (or, given no value, unsets) an environment variable for one scope.
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* variableName, std::optional<juce::String> value) : name (variableName)
    {
        if (const char* old = std::getenv (name))
            previous = juce::String::fromUTF8 (old);
        apply (value);
    }
    ~ScopedEnvironment() { apply (previous); }

    ScopedEnvironment (const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator= (const ScopedEnvironment&) = delete;

private:
    void apply (const std::optional<juce::String>& value)
    {
#if defined(_WIN32)
        // An empty value removes the variable, as getenv then sees it.
        ::_putenv_s (name, value ? value->toRawUTF8() : "");
#else
        if (value)
            ::setenv (name, value->toRawUTF8(), 1);
        else
            ::unsetenv (name);
#endif
    }

    const char* name;
    std::optional<juce::String> previous;
};

// A fresh folder under the temporary directory, removed with everything in it.
struct TemporaryFolder
{
    const juce::File file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("velmora-test", {}, false);
    ~TemporaryFolder() { file.deleteRecursively(); }
    const juce::File& getFile() const { return file; }
};
} // namespace velmora::test
