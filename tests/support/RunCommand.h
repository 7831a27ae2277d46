#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
 #ifndef WIN32_LEAN_AND_MEAN
  #define WIN32_LEAN_AND_MEAN
 #endif
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#else
 #include <sys/wait.h>
#endif

namespace velmora::test
{
struct CommandRun
{
    int status = -1;
    std::string output;
};

// The words of a command line written for a POSIX shell: blanks separate words, single quotes
// keep their text as it stands.
inline std::vector<std::string> splitShellWords (const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (const char c : line)
    {
        if (quoted)
        {
            if (c == '\'')
                quoted = false;
            else
                word += c;
        }
        else if (c == '\'')
        {
            quoted = inWord = true;
        }
        else if (c == ' ' || c == '\t' || c == '\n')
        {
            if (inWord)
                words.push_back (word);
            word.clear();
            inWord = false;
        }
        else
        {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back (word);
    return words;
}

// One argument as the Windows C runtime splits a command line back into words.
inline std::string quoteWindowsArgument (const std::string& word)
{
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (const char c : word)
    {
        if (c == '\\')
        {
            ++backslashes;
            continue;
        }
        quoted.append (c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append (2 * backslashes, '\\');
    return quoted + "\"";
}

#if defined(_WIN32)
// Runs the program with the arguments (written as for a POSIX shell) and no shell between:
// standard output and standard error go to one pipe.
inline CommandRun runCommand (const std::string& program, const std::string& arguments)
{
    CommandRun run;
    std::string commandLine = quoteWindowsArgument (program);
    for (const auto& word : splitShellWords (arguments))
    {
        // Appended in two steps: GCC 12 sees an impossible overlap in " " + std::string (-Wrestrict).
        commandLine += ' ';
        commandLine += quoteWindowsArgument (word);
    }

    SECURITY_ATTRIBUTES inherit { sizeof (SECURITY_ATTRIBUTES), nullptr, TRUE };
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (! CreatePipe (&readEnd, &writeEnd, &inherit, 0))
        return run;
    SetHandleInformation (readEnd, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA startup {};
    startup.cb = sizeof (startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle (STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process {};
    const bool started = CreateProcessA (nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                         &startup, &process);
    CloseHandle (writeEnd);
    if (started)
    {
        std::array<char, 4096> chunk {};
        DWORD n = 0;
        while (ReadFile (readEnd, chunk.data(), static_cast<DWORD> (chunk.size()), &n, nullptr) && n > 0)
            run.output.append (chunk.data(), n);
        WaitForSingleObject (process.hProcess, INFINITE);
        DWORD exitCode = 0;
        if (GetExitCodeProcess (process.hProcess, &exitCode))
            run.status = static_cast<int> (exitCode);
        CloseHandle (process.hThread);
        CloseHandle (process.hProcess);
    }
    CloseHandle (readEnd);
    // The C runtime writes text-mode output with CRLF line ends; the tests read lines.
    std::string text;
    for (size_t i = 0; i < run.output.size(); ++i)
        if (! (run.output[i] == '\r' && i + 1 < run.output.size() && run.output[i + 1] == '\n'))
            text += run.output[i];
    run.output = std::move (text);
    return run;
}
#else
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
#endif
} // namespace velmora::test
