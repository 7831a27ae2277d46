/*
 * Checks only that the engine library links, by calling one function and expecting 0.
 */
#include <gtest/gtest.h>

namespace velmora { int dspPlaceholder(); }

TEST (EngineSmoke, Links) { EXPECT_EQ (velmora::dspPlaceholder(), 0); }
