/*
 * Finds and renames field identifiers in expression text with one scanner, Walk. Walk reports the
 * byte offset and length of each candidate identifier, from left to right. RenameIdentifiers
 * splices replacements into a copy of the text as the reports arrive. UsesIdentifier compares each
 * report with a single wanted name. Both compare names only after mapping every byte through the
 * code page's upper-case table, so the scan itself ignores case and never changes the text it
 * skips.
 */
#include "tools/expression_names.h"

#include <functional>

#include "engine/values/code_page.h"

namespace kelmora {

namespace {

// Digits count as identifier bytes, so ID2 stays one identifier and never matches ID. Bytes from
// 0x80 up count too, so a name using the code page's upper half is never split.
bool IdentifierByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

std::string Upper(std::string_view s, int codePage) {
  const TxbCodePageTable& t = CodePageTable(codePage);
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(t.upper[static_cast<unsigned char>(c)]);
  return out;
}

// Calls visit(start, length) for every identifier that is not a function
// name.
void Walk(std::string_view text, const std::function<void(size_t, size_t)>& visit) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\'' || c == '[' || c == '{') {
      // A literal runs to the first matching closer, with no escapes. An unclosed literal swallows
      // the rest of the text, so "ABC (with no closing quote) reports no identifier.
      const char close = c == '[' ? ']' : c == '{' ? '}' : static_cast<char>(c);
      size_t end = text.find(close, i + 1);
      i = end == std::string_view::npos ? text.size() : end + 1;
      continue;
    }
    if (IdentifierByte(c) && !(c >= '0' && c <= '9')) {
      size_t end = i;
      while (end < text.size() && IdentifierByte(static_cast<unsigned char>(text[end]))) ++end;
      size_t next = end;
      while (next < text.size() && text[next] == ' ') ++next;
      // Only spaces may stand between a name and "(". With "STR (X)", STR is taken as a function
      // and only X is reported.
      if (next >= text.size() || text[next] != '(') visit(i, end - i);
      i = end;
      continue;
    }
    if (c >= '0' && c <= '9') {  // a number: its digits and letters (1E5) are no name
      while (i < text.size() && (IdentifierByte(static_cast<unsigned char>(text[i])) || text[i] == '.')) ++i;
      continue;
    }
    ++i;
  }
}

}  // namespace

std::string RenameIdentifiers(std::string_view text, const std::map<std::string, std::string>& renames,
                              int codePage) {
  std::map<std::string, std::string> upper;
  // Keys are compared after upper-casing. Two keys of renames that differ only in case collapse
  // into one, and the one later in the map's order wins.
  for (const auto& [from, to] : renames) upper[Upper(from, codePage)] = to;
  std::string out;
  size_t copied = 0;
  // Walk reports in increasing order, so copied only grows. Each match appends the untouched gap
  // before it and then the new name. For "A+B" with {b: C}, A finds nothing; B matches at 2, so
  // out becomes "A+C" and copied becomes 3; the empty tail is then appended.
  Walk(text, [&](size_t at, size_t length) {
    auto it = upper.find(Upper(text.substr(at, length), codePage));
    if (it == upper.end()) return;
    out.append(text.substr(copied, at - copied));
    out += it->second;
    copied = at + length;
  });
  out.append(text.substr(copied));
  return out;
}

bool UsesIdentifier(std::string_view text, std::string_view name, int codePage) {
  const std::string wanted = Upper(name, codePage);
  bool found = false;
  // The walk always runs to the end of the text. Once found is true, the || only skips the
  // upper-casing.
  Walk(text, [&](size_t at, size_t length) { found = found || Upper(text.substr(at, length), codePage) == wanted; });
  return found;
}

}  // namespace kelmora
