#pragma once

// What people type into a host's field for "Input" or "Output", and the gain in dB each names.
// The processor, the CLAP module and the command-line host must all read it this way.
namespace velmora::test
{
struct TypedGainText
{
    const char* text;
    bool named;      // false: the text names no gain and is refused
    double decibels; // what a named text sets, after the range's limits
};

// clang-format off
inline constexpr TypedGainText typedGainTexts[] = {
    { "+3 dB", true, 3.0 },        { "3", true, 3.0 },             { "3dB", true, 3.0 },
    { "-18", true, -18.0 },        { "-4.5 dB", true, -4.5 },      { " +12.3 DB ", true, 12.3 },
    { "0", true, 0.0 },            { "+30 dB", true, 18.0 },       { "-100", true, -18.0 },
    { "no such value", false, 0 }, { "abc", false, 0 },            { "", false, 0 },
    { "dB", false, 0 },            { "+", false, 0 },              { "3 Hz", false, 0 },
    { "1.5k", false, 0 },          { "3 dB 3", false, 0 },         { "inf", false, 0 },
};
// clang-format on
} // namespace velmora::test
