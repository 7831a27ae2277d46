#pragma once

namespace velmora
{
// Float dot product with eight independent partial sums, so the compiler can keep them in vector
// registers; the order of summation differs from a plain loop only within float rounding.
inline float dotProduct (const float* a, const float* b, int n) noexcept
{
    float acc[8] {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j)
            acc[j] += a[i + j] * b[i + j];
    float sum = ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}
} // namespace velmora
