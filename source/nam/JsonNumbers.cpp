/*
 * Converts JSON values from model files to int with range checks. Each number kind, signed,
 * unsigned or floating, is checked against the int limits before the cast. Anything else is left
 * to the library's own conversion.
 */
#include "nam/JsonNumbers.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace nam::json_numbers
{
namespace
{
[[noreturn]] void throwOutOfIntRange (const nlohmann::json& value)
{
    throw std::out_of_range ("Model file: number out of int range: " + value.dump());
}
} // namespace

int readInt (const nlohmann::json& value)
{
    constexpr auto lowest = (int64_t) std::numeric_limits<int>::min();
    constexpr auto highest = (int64_t) std::numeric_limits<int>::max();

    switch (value.type())
    {
        case nlohmann::json::value_t::number_integer:
        {
            const auto v = value.get<int64_t>();
            if (v < lowest || v > highest)
                throwOutOfIntRange (value);
            return (int) v;
        }
        case nlohmann::json::value_t::number_unsigned:
        {
            // An unsigned value is never negative, so only the upper bound needs checking.
            const auto v = value.get<uint64_t>();
            if (v > (uint64_t) highest)
                throwOutOfIntRange (value);
            return (int) v;
        }
        case nlohmann::json::value_t::number_float:
        {
            // The open bounds let fractions through when they truncate into range: 2147483647.9
            // passes and becomes 2147483647, while 2147483648.0 is refused.
            const auto v = value.get<double>();
            // NaN fails both comparisons as well.
            if (! (v > (double) lowest - 1.0 && v < (double) highest + 1.0))
                throwOutOfIntRange (value);
            return (int) v;
        }
        default:
            // Booleans and non-numbers go to the library, which gives 0 or 1 for a boolean and
            // throws for the rest.
            return value.get<int>();
    }
}

std::vector<int> readIntList (const nlohmann::json& value)
{
    if (! value.is_array())
        throwTypeMismatch (value, "array");

    std::vector<int> list;
    list.reserve (value.size());
    // One bad element throws for the whole list, so no partial list is returned.
    for (const auto& element : value)
        list.push_back (readInt (element));
    return list;
}

int readIntOr (const nlohmann::json& object, const char* key, int fallback)
{
    // A non-object stays on the library's own path, so it fails the same way it would there.
    if (! object.is_object())
        return object.value (key, fallback);
    const auto found = object.find (key);
    return found == object.end() ? fallback : readInt (*found);
}

double readStrictNumber (const nlohmann::json& value)
{
    if (! value.is_number())
        throwTypeMismatch (value, "number");
    return value.get<double>();
}

void throwTypeMismatch (const nlohmann::json& value, const char* expected)
{
    throw nlohmann::json::type_error::create (302, std::string ("type must be ") + expected + ", but is " + value.type_name(), &value);
}
} // namespace nam::json_numbers
