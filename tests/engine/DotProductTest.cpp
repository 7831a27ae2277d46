#include "dsp/DotProduct.h"
#include "support/RandomSignal.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Every output of the block form, at both widths and with every tail length, is the bits of the
// single dot product it stands for.
TEST (DotProducts, EveryOutputIsTheBitsOfItsSingleDotProduct)
{
    const auto taps = velmora::test::randomFloats (24, 1);
    const auto x = velmora::test::randomFloats (24 + 40, 2, 3.0f);
    for (bool wide : { false, true })
        for (int n : { 0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 40 })
        {
            std::vector<float> out (size_t (n) + 1, -1.0f);
            velmora::dotProducts<24> (taps.data(), x.data(), n, out.data(), wide);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (out[size_t (i)], velmora::dotProduct (taps.data(), x.data() + i, 24))
                    << "wide " << wide << " n " << n << " output " << i;
            EXPECT_EQ (out[size_t (n)], -1.0f) << "wrote past the end, n " << n;
        }
}
} // namespace
