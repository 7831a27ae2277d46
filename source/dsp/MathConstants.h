/*
 * Defines the full-turn angle constant used by the EQ design.
 */
#pragma once

#include <numbers>

namespace velmora
{
inline constexpr double twoPi = 2.0 * std::numbers::pi;
} // namespace velmora
