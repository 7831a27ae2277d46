#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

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
