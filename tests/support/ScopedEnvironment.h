#pragma once

#include <juce_core/juce_core.h>
#include <cstdlib>
#include <filesystem>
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

// A fresh folder under the temporary directory, removed with everything in it. It is made at
// once under a random name: test programs (this checkout's and others') run side by side, and a
// name merely seen to be free could be taken, filled and deleted by another process meanwhile.
class TemporaryFolder
{
public:
    TemporaryFolder() : file (makeFresh()) {}
    ~TemporaryFolder() { file.deleteRecursively(); }

    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    const juce::File& getFile() const { return file; }

private:
    static juce::File makeFresh()
    {
        const auto parent = juce::File::getSpecialLocation (juce::File::tempDirectory);
        for (;;)
        {
            const auto candidate = parent.getChildFile ("velmora-test-" + juce::Uuid().toString());
#if defined(_WIN32)
            const std::filesystem::path path (candidate.getFullPathName().toWideCharPointer());
#else
            const std::filesystem::path path (candidate.getFullPathName().toStdString());
#endif
            // False without an error: the name was taken, try another. An error: the tests
            // using the folder fail on their own.
            std::error_code error;
            if (std::filesystem::create_directory (path, error) || error)
                return candidate;
        }
    }

    const juce::File file;
};
} // namespace velmora::test
