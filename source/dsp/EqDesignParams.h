#pragma once

namespace velmora
{
// One equalizer setting: per band (low, mid, high) a frequency step 0..6 and a gain step 0..10
// (5 is 0 dB), the two shelf switches and the EQ-in switch. Copied by value between threads.
struct EqDesignParams
{
    int freqIndex[3] { 4, 4, 4 };
    int gainIndex[3] { 5, 5, 5 };
    bool lowShelf = false;
    bool highShelf = false;
    bool eqIn = true;

    bool operator== (const EqDesignParams& other) const
    {
        for (int b = 0; b < 3; ++b)
            if (freqIndex[b] != other.freqIndex[b] || gainIndex[b] != other.gainIndex[b])
                return false;
        return lowShelf == other.lowShelf && highShelf == other.highShelf && eqIn == other.eqIn;
    }

    bool operator!= (const EqDesignParams& other) const { return ! (*this == other); }
};
} // namespace velmora
