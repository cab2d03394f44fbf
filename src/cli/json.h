#pragma once
// The little JSON the command line needs: writing strings and numbers, and
// reading one value (objects, arrays, strings, numbers, true/false/null).

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/value_text.h"

namespace kelmora::cli {

// The writers are the dataset's, which every exporter shares.
using kelmora::AppendJsonDouble;
using kelmora::AppendJsonString;
using kelmora::Base64Encode;

struct JsonMember;

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;        // string value, or the number as written
  std::vector<JsonValue> items;
  // In document order. A member type of its own: std::pair of a type still
  // being defined is refused by clang's library checks.
  std::vector<JsonMember> members;
  const JsonValue* Find(std::string_view key) const;
};

struct JsonMember {
  std::string first;  // the key
  JsonValue second;
};

class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses exactly one value (surrounding white space allowed).
JsonValue ParseJson(std::string_view text);

// Throws JsonError on characters outside the alphabet.
std::string Base64Decode(std::string_view text);

}  // namespace kelmora::cli
