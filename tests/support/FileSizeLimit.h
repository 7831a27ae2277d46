#pragma once

#include <gtest/gtest.h>

// Windows has no per-process limit on file size; there the half-way write cases are left out.
#if ! defined(_WIN32)
 #define VELMORA_TEST_HAS_FILE_SIZE_LIMIT 1
 #include <csignal>
 #include <sys/resource.h>
#endif
#if ! defined(_WIN32)
 #include <unistd.h>
#endif

namespace velmora::test
{
// Whether a read-only folder refuses new files to this process: not to the superuser, and not
// on Windows, which ignores the read-only attribute of folders.
inline bool readOnlyFoldersRefuseWrites()
{
#if defined(_WIN32)
    return false;
#else
    return geteuid() != 0;
#endif
}
} // namespace velmora::test

#if VELMORA_TEST_HAS_FILE_SIZE_LIMIT
namespace velmora::test
{
// Runs the action while no file this process writes may grow past the given size: a write
// fails half-way, as on a full disk.
template <typename Action>
void withFileSizeLimit (rlim_t bytes, Action&& action)
{
    struct rlimit old
    {};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal (SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = bytes;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);
    action();
    setrlimit (RLIMIT_FSIZE, &old);
    std::signal (SIGXFSZ, oldHandler);
}
} // namespace velmora::test
#endif
