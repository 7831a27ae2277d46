#pragma once

#include <nlohmann/json.hpp>

#include <vector>

// Number reads for model files. They follow the JSON library's conversions (a fraction is
// truncated, a boolean is 0 or 1, other types raise its type_error 302) but refuse values outside
// the int range instead of converting them with undefined behaviour.
namespace nam::json_numbers
{
int readInt (const nlohmann::json& value);
std::vector<int> readIntList (const nlohmann::json& value);
// value(key, fallback) with a checked conversion; a non-object raises the library's type_error 306.
int readIntOr (const nlohmann::json& object, const char* key, int fallback);
// A JSON number only: booleans and everything else raise type_error 302.
double readStrictNumber (const nlohmann::json& value);
// The library's type_error 302 "type must be <expected>, but is <type>".
[[noreturn]] void throwTypeMismatch (const nlohmann::json& value, const char* expected);
} // namespace nam::json_numbers
