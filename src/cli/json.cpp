/*
 * Parses one JSON value from text into a JsonValue tree with a recursive-descent Parser that walks
 * a string_view with a single offset, and wraps the shared Base64 decoder so its failures surface
 * as JsonError. ParseJson builds a Parser over the text and calls ParseDocument, which reads one
 * value and then allows only white space to remain. Value dispatches on the first character and
 * recurses for object members and array items, counting depth as it goes; String and Hex4 turn
 * quoted text and its escapes into UTF-8. Every error throws JsonError carrying the offset
 * reached.
 */
#include "cli/json.h"

#include "engine/values/code_page.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kelmora::cli {

// Linear scan in document order, so with a repeated key the first member wins; nullptr when no
// member has that key.
const JsonValue* JsonValue::Find(std::string_view key) const {
  for (const auto& m : members)
    if (m.first == key) return &m.second;
  return nullptr;
}

namespace {

class Parser {
 public:
  explicit Parser(std::string_view t) : t_(t) {}

  // Trailing white space is allowed, anything else fails: for "{} x" the value ends at offset 2,
  // Space moves to 3, and 3 is not the size 4, so it fails at offset 3.
  JsonValue ParseDocument() {
    JsonValue v = Value(0);
    Space();
    if (i_ != t_.size()) Fail("unexpected text after the value");
    return v;
  }

 private:
  // The offset is i_ when the failure is raised, that is how far the parser had consumed, not
  // necessarily where the bad token began.
  [[noreturn]] void Fail(const std::string& what) {
    throw JsonError("invalid JSON at offset " + std::to_string(i_) + ": " + what);
  }
  void Space() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  // Skips white space before testing, so callers need not call Space first; on a mismatch the
  // skipped white space stays consumed and i_ moves no further.
  bool Eat(char c) {
    Space();
    if (i_ < t_.size() && t_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // Depth grows by one per object or array level; past 64 the parse fails instead of recursing
  // further, which bounds stack use on deeply nested input.
  JsonValue Value(int depth) {
    if (depth > 64) Fail("nested too deeply");
    Space();
    if (i_ >= t_.size()) Fail("value expected");
    JsonValue v;
    char c = t_[i_];
    if (c == '{') {
      ++i_;
      v.kind = JsonValue::Kind::kObject;
      // An empty object returns at once with members left empty.
      if (Eat('}')) return v;
      do {
        Space();
        if (i_ >= t_.size() || t_[i_] != '"') Fail("member name expected");
        std::string key = String();
        if (!Eat(':')) Fail("':' expected");
        // Every member is kept in order, duplicate keys included.
        v.members.push_back(JsonMember{std::move(key), Value(depth + 1)});
      } while (Eat(','));
      if (!Eat('}')) Fail("'}' expected");
    } else if (c == '[') {
      ++i_;
      v.kind = JsonValue::Kind::kArray;
      if (Eat(']')) return v;
      do v.items.push_back(Value(depth + 1));
      while (Eat(','));
      if (!Eat(']')) Fail("']' expected");
    } else if (c == '"') {
      v.kind = JsonValue::Kind::kString;
      v.text = String();
    } else if (t_.substr(i_, 4) == "true") {
      i_ += 4;
      v.kind = JsonValue::Kind::kBool;
      v.boolean = true;
    } else if (t_.substr(i_, 5) == "false") {
      i_ += 5;
      // boolean stays false from the JsonValue default.
      v.kind = JsonValue::Kind::kBool;
    } else if (t_.substr(i_, 4) == "null") {
      // kind stays at its default kNull.
      i_ += 4;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      // Collects the longest run of number characters, keeps it verbatim in text and converts it
      // with from_chars; the whole run must convert, so "1-2" converts only the 1 and fails as a
      // bad number.
      size_t start = i_;
      while (i_ < t_.size() && (std::isdigit(static_cast<unsigned char>(t_[i_])) || t_[i_] == '-' || t_[i_] == '+' ||
                                t_[i_] == '.' || t_[i_] == 'e' || t_[i_] == 'E'))
        ++i_;
      v.kind = JsonValue::Kind::kNumber;
      v.text = std::string(t_.substr(start, i_ - start));
      auto r = std::from_chars(v.text.data(), v.text.data() + v.text.size(), v.number);
      if (r.ec != std::errc() || r.ptr != v.text.data() + v.text.size()) Fail("bad number");
    } else {
      Fail("value expected");
    }
    return v;
  }
  // Reads exactly four hex digits, most significant first; "00e9" gives 0xE9.
  uint32_t Hex4() {
    if (i_ + 4 > t_.size()) Fail("bad \\u escape");
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      char h = t_[i_++];
      v <<= 4;
      if (h >= '0' && h <= '9') v |= static_cast<uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f') v |= static_cast<uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') v |= static_cast<uint32_t>(h - 'A' + 10);
      else Fail("bad \\u escape");
    }
    return v;
  }
  // Called with i_ on the opening quote and returns with i_ just past the closing one; bytes that
  // are not escapes, non-ASCII included, are copied unchanged.
  std::string String() {
    ++i_;  // opening quote
    std::string out;
    while (true) {
      if (i_ >= t_.size()) Fail("unterminated string");
      char c = t_[i_++];
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (i_ >= t_.size()) Fail("unterminated string");
      char e = t_[i_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          uint32_t c1 = Hex4();
          if (c1 >= 0xD800 && c1 < 0xDC00 && t_.substr(i_, 2) == "\\u") {
            i_ += 2;
            uint32_t c2 = Hex4();
            c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
          }
          AppendUtf8(out, c1);
          break;
        }
        default: Fail("bad escape");
      }
    }
  }

  std::string_view t_;
  size_t i_ = 0;
};

}  // namespace

JsonValue ParseJson(std::string_view text) { return Parser(text).ParseDocument(); }

// Maps the library's std::invalid_argument to JsonError, so callers reading JSON input catch a
// single exception type.
std::string Base64Decode(std::string_view text) {
  try {
    return kelmora::Base64Decode(text);
  } catch (const std::invalid_argument& e) {
    throw JsonError(e.what());
  }
}

}  // namespace kelmora::cli
