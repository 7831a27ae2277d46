#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace velmora::test
{
struct CommandRun
{
    int status = -1;
    std::string output;
};

// Runs `program arguments` through the shell, standard error folded into the output.
inline CommandRun runCommand (const std::string& program, const std::string& arguments)
{
    const auto command = "'" + program + "' " + arguments + " 2>&1";
    CommandRun run;
    FILE* pipe = popen (command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    std::array<char, 4096> chunk {};
    size_t n = 0;
    while ((n = fread (chunk.data(), 1, chunk.size(), pipe)) > 0)
        run.output.append (chunk.data(), n);
    const auto status = pclose (pipe);
    run.status = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return run;
}
} // namespace velmora::test
