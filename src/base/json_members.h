#pragma once
// JSON member readers that never throw: an absent member or one of another type gives
// nothing.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zuvo {

// How deep JSON from outside (store answers, files in the data folder) may nest. Nothing the
// launcher reads goes past a handful of levels; a deeper text would only cost stack and memory.
constexpr int kDeepestJson = 64;

// Whether no array or object in `text` nests deeper than `deepest` (strings skipped).
bool jsonNestingWithin(std::string_view text, int deepest);
// JSON from outside, read without throwing: text that is not JSON, or that nests deeper than
// `deepest`, gives a discarded value. The nesting is looked for before parsing, so a deep text
// never becomes a tree (whose copies, comparisons and dumps follow it on the stack).
nlohmann::json parseOutsideJson(std::string_view text, int deepest = kDeepestJson);

std::optional<std::string> textMember(const nlohmann::json& object, const char* key);
// Integers, and floating-point numbers that hold a whole number below 9e15.
std::optional<int64_t> integerMember(const nlohmann::json& object, const char* key);
// Finite numbers only.
std::optional<double> numberMember(const nlohmann::json& object, const char* key);
std::optional<bool> boolMember(const nlohmann::json& object, const char* key);

// A short text for a failure to read JSON that names where, never the text read: what the
// parser puts in its own message can be most of someone else's answer.
std::string jsonProblem(const nlohmann::json::exception& error);

}  // namespace zuvo
