#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

namespace
{
// Test programs run side by side share the temporary directory: two folders taken at once must
// not share a name, and each exists from the start so that no other process can take it.
TEST (TemporaryFolder, EachIsMadeAtOnceUnderItsOwnName)
{
    const velmora::test::TemporaryFolder a, b;
    EXPECT_TRUE (a.getFile().isDirectory());
    EXPECT_TRUE (b.getFile().isDirectory());
    EXPECT_NE (a.getFile(), b.getFile());
}
} // namespace
