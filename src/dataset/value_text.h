#pragma once
// The text forms of a TkmValue that the command line writes and every
// exporter shares: JSON values and CSV cells. One place, so a value reads
// the same in every export.

#include <string>
#include <string_view>

#include "dataset/value.h"

namespace kelmora {

// A JSON string of UTF-8 text, with the escapes JSON requires.
void AppendJsonString(std::string& out, std::string_view utf8);
// Shortest text that reads back as the same double; "null" for NaN/inf.
void AppendJsonDouble(std::string& out, double value);

std::string Base64Encode(std::string_view bytes);
// Throws std::invalid_argument on characters outside the alphabet.
std::string Base64Decode(std::string_view text);

// v as a JSON value: null, true/false, integers, floats in their shortest
// form, decimals with their stored digits (when they are JSON's), currency
// with four decimals, dates "yyyy-mm-dd" and date-times
// "yyyy-mm-ddThh:mm:ss.mmm" as strings, text as a string, bytes as
// {"base64": "..."}.
void AppendValueJson(std::string& out, const TkmValue& v);
// v as CSV cell text, before quoting: the JSON form of numbers and
// booleans, text and dates unquoted, bytes as base64; null is empty.
std::string ValueCsvText(const TkmValue& v);

}  // namespace kelmora
