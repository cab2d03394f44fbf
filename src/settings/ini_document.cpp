/*
 * Parses INI bytes into a list of classified lines, each keeping its original text and line
 * ending. Serialize therefore reproduces the input byte for byte until Set changes or adds lines.
 * Lookups walk the lines through ForEachKey, which tracks whether the walk is under a header whose
 * name matches the section in any ASCII case. As a result, repeated sections read as one and the
 * first matching key wins. Set either edits the matching key line in place or inserts new lines
 * that use the first line ending seen in the file. It refuses names that would not parse back as
 * written.
 */
#include "settings/ini_document.h"

#include "engine/values/text_helpers.h"

namespace kelmora {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Text files hold tabs, line ends, form feeds and at most a DOS end-of-file
// mark among the control characters; anything else (NUL above all) means
// the file is binary or in a wide encoding we do not read.
bool IsTextByte(unsigned char c) {
  // Bytes 0x80 and above count as text, so UTF-8 and other 8-bit encodings pass.
  return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0x1A;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool WritableSection(std::string_view section) {
  // A "]" would end the header early: writing section "a]b" would read back as "a".
  return !section.empty() && !HasLineBreak(section) && section.find(']') == std::string_view::npos;
}

bool WritableKey(std::string_view key) {
  // A key starting with "[" could read back as a section, one starting with ";" or "#" as a
  // comment, and "=" would split the line elsewhere.
  return !key.empty() && !HasLineBreak(key) && key.find('=') == std::string_view::npos && key.front() != '[' &&
         key.front() != ';' && key.front() != '#';
}

std::string SafeValue(std::string_view value) {
  std::string safe(value);
  for (char& c : safe)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = ' ';
  return std::string(TrimTyped(safe));
}

}  // namespace

bool SameIniName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

TkmIniDocument::TLine TkmIniDocument::Classify(std::string text, std::string eol) {
  TLine line;
  line.eol = std::move(eol);
  const std::string_view t = TrimTyped(text);
  if (t.empty()) {
    line.kind = TLineKind::kBlank;
  } else if (t.front() == ';' || t.front() == '#') {
    line.kind = TLineKind::kComment;
  } else if (t.front() == '[' && t.find(']') != std::string_view::npos) {
    line.kind = TLineKind::kSection;
    // The name runs from "[" to the first "]", trimmed: "[ Main ] x" names "Main".
    line.name = TrimTyped(t.substr(1, t.find(']') - 1));
  } else if (const size_t eq = t.find('='); eq != std::string_view::npos && !TrimTyped(t.substr(0, eq)).empty()) {
    line.kind = TLineKind::kKey;
    line.name = TrimTyped(t.substr(0, eq));
    line.value = TrimTyped(t.substr(eq + 1));
  }
  // The untrimmed text is kept so that Serialize writes the line back exactly as found.
  line.text = std::move(text);
  return line;
}

TkmIniDocument TkmIniDocument::Parse(std::string_view bytes) {
  TkmIniDocument doc;
  // The byte-order mark is kept aside and written back by Serialize; it is never part of the first
  // line.
  if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
    doc.bom_ = kUtf8Bom;
    bytes.remove_prefix(kUtf8Bom.size());
  }
  bool eolSeen = false;
  size_t start = 0;
  for (size_t i = 0; i <= bytes.size(); ++i) {
    // A single non-text byte marks the whole document, but parsing goes on so every line is still
    // kept.
    if (i < bytes.size() && !IsTextByte(static_cast<unsigned char>(bytes[i]))) doc.isText_ = false;
    if (i < bytes.size() && bytes[i] != '\n' && bytes[i] != '\r') continue;
    if (i == bytes.size() && start == i) break;  // the file ended with a line end
    // Example "a\r\nb": at i=1 a "\r" followed by "\n" gives eolLen 2 and line "a"; i then skips
    // the "\n"; at the end, "b" is kept with an empty ending. A lone "\r" is an ending of its own.
    size_t eolLen = i == bytes.size() ? 0 : (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n' ? 2 : 1);
    std::string eol(bytes.substr(i, eolLen));
    if (!eolSeen && eolLen > 0) {
      // The first ending found becomes the ending of every added line; a file without any keeps
      // "\n".
      doc.newEol_ = eol;
      eolSeen = true;
    }
    doc.lines_.push_back(Classify(std::string(bytes.substr(start, i - start)), std::move(eol)));
    i += eolLen == 2 ? 1 : 0;
    start = i + 1;
  }
  return doc;
}

std::string TkmIniDocument::Serialize() const {
  std::string out = bom_;
  for (const TLine& line : lines_) out += line.text + line.eol;
  return out;
}

template <class Fn>
void TkmIniDocument::ForEachKey(std::string_view section, Fn fn) const {
  bool inSection = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const TLine& line = lines_[i];
    // Each header resets inSection, so the keys of every block with the same name are visited in
    // file order.
    if (line.kind == TLineKind::kSection)
      inSection = SameIniName(line.name, section);
    else if (inSection && line.kind == TLineKind::kKey && !fn(i))
      return;
  }
}

std::optional<std::string> TkmIniDocument::Get(std::string_view section, std::string_view key) const {
  std::optional<std::string> found;
  ForEachKey(TrimTyped(section), [&](size_t i) {
    // Returning false stops the walk at the first match, which is why the first of two equal keys
    // wins.
    if (!SameIniName(lines_[i].name, TrimTyped(key))) return true;
    found = lines_[i].value;
    return false;
  });
  return found;
}

void TkmIniDocument::Set(std::string_view section, std::string_view key, std::string_view valueIn) {
  section = TrimTyped(section);
  key = TrimTyped(key);
  if (!WritableSection(section) || !WritableKey(key)) return;
  const std::string value = SafeValue(valueIn);
  bool done = false;
  ForEachKey(section, [&](size_t i) {
    TLine& line = lines_[i];
    if (!SameIniName(line.name, key)) return true;
    // The line is rewritten only on a real change; the rebuilt text drops the original spacing, so
    // "Key = 1" set to 2 becomes "Key=2".
    if (line.value != value) {
      line.value = value;
      line.text = line.name + "=" + line.value;
    }
    done = true;
    return false;
  });
  if (done) return;

  // After the last line with content in the section's last block, so that a
  // blank line or a comment heading the next section stays with it.
  std::optional<size_t> after;
  for (size_t i = 0; i < lines_.size(); ++i) {
    // A later header with the same name overwrites after, so insertion lands in the section's last
    // block.
    if (lines_[i].kind == TLineKind::kSection && SameIniName(lines_[i].name, section)) {
      after = i;
      for (size_t j = i + 1; j < lines_.size() && lines_[j].kind != TLineKind::kSection; ++j)
        if (lines_[j].kind == TLineKind::kKey || lines_[j].kind == TLineKind::kOther) after = j;
    }
  }
  std::vector<TLine> added;
  if (!after) {
    // A blank separator goes before a new section unless the file already ends in a blank line.
    if (!lines_.empty() && lines_.back().kind != TLineKind::kBlank) added.push_back(Classify("", newEol_));
    added.push_back(Classify("[" + std::string(section) + "]", newEol_));
    // With no section found, the new lines go after the current last line.
    after = lines_.empty() ? 0 : lines_.size() - 1;
  }
  added.push_back(Classify(std::string(key) + "=" + value, newEol_));
  if (lines_.empty()) {
    lines_ = std::move(added);
    return;
  }
  if (lines_[*after].eol.empty()) lines_[*after].eol = newEol_;  // a last line without its end
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(*after + 1), added.begin(), added.end());
}

std::vector<std::pair<std::string, std::string>> TkmIniDocument::Section(std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> keys;
  ForEachKey(TrimTyped(section), [&](size_t i) {
    // A quadratic scan is used here; it keeps the first spelling and value of a key repeated in
    // the section.
    for (const auto& k : keys)
      if (SameIniName(k.first, lines_[i].name)) return true;
    keys.emplace_back(lines_[i].name, lines_[i].value);
    return true;
  });
  return keys;
}

std::vector<std::string> TkmIniDocument::SectionNames() const {
  std::vector<std::string> names;
  for (const TLine& line : lines_) {
    if (line.kind != TLineKind::kSection) continue;
    bool seen = false;
    // Section names that differ only in ASCII case are listed once, with their first spelling.
    for (const auto& n : names) seen = seen || SameIniName(n, line.name);
    if (!seen) names.push_back(line.name);
  }
  return names;
}

}  // namespace kelmora
