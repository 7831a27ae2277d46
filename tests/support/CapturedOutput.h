#pragma once

// What a test's code writes to the process's standard output and error, where a host would see it.

#include <cstdio>
#include <initializer_list>
#include <iostream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace velmora::test
{
// Everything written to the given file descriptors (STDOUT_FILENO, STDERR_FILENO) while `action` runs.
template <typename Action>
std::string outputDuring (std::initializer_list<int> descriptors, Action&& action)
{
    const auto flushAll = [] {
        std::cout.flush();
        std::cerr.flush();
        std::fflush (nullptr);
    };
    flushAll();
    auto* capture = std::tmpfile();
    std::vector<std::pair<int, int>> saved;
    for (const int descriptor : descriptors)
    {
        saved.emplace_back (descriptor, dup (descriptor));
        dup2 (fileno (capture), descriptor);
    }
    action();
    flushAll();
    for (const auto& [descriptor, copy] : saved)
    {
        dup2 (copy, descriptor);
        close (copy);
    }
    std::string text;
    std::rewind (capture);
    for (int c; (c = std::fgetc (capture)) != EOF;)
        text += static_cast<char> (c);
    std::fclose (capture);
    return text;
}
} // namespace velmora::test
