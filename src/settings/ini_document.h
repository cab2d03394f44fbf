#pragma once
// An INI file held as its lines, so that a program that changes one value
// writes back everything else as it found it: comments, blank lines, lines
// it does not understand, the order of sections and keys, the spelling of
// names and each line's own ending.
//
// Reading follows the INI files users know: section and key names match
// whatever their ASCII case, names and values lose surrounding blanks and
// tabs, the first of two equal keys in a section wins, and a section named
// twice reads as one. Values are bytes: no encoding is assumed.
// Not thread-safe.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmora {

class TkmIniDocument {
 public:
  // An empty document; new lines end in "\n".
  TkmIniDocument() = default;
  // Any bytes parse; IsText tells whether they looked like a text file.
  static TkmIniDocument Parse(std::string_view bytes);
  std::string Serialize() const;

  // False when the bytes held a NUL or control characters no text file
  // holds (a binary file, a UTF-16 file): such a document is not worth
  // keeping as settings.
  bool IsText() const { return isText_; }

  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  // Replaces the value of the first such key (keeping its spelling) or adds
  // the key at the end of the section's last block, adding the section at
  // the end when there is none. Names and value are trimmed first. A name
  // the file could not read back as written (empty, a line break, "=" in a
  // key, "]" in a section, a key that reads as a comment or a section) does
  // nothing; control characters in a value become blanks, so a value can
  // never add a line of its own or make the file binary.
  void Set(std::string_view section, std::string_view key, std::string_view value);
  // The keys of a section in file order, first occurrence of each.
  std::vector<std::pair<std::string, std::string>> Section(std::string_view section) const;
  // Section names in file order, each once.
  std::vector<std::string> SectionNames() const;

 private:
  enum class TLineKind { kBlank, kComment, kSection, kKey, kOther };
  struct TLine {
    TLineKind kind = TLineKind::kOther;
    std::string text;   // the line as found, without its ending
    std::string eol;    // "\r\n", "\n", "\r" or "" for a last line without one
    std::string name;   // section name or key, trimmed
    std::string value;  // for keys, trimmed
  };
  static TLine Classify(std::string text, std::string eol);
  // Calls fn(lineIndex) for every key line of section in order; fn returns
  // false to stop.
  template <class Fn>
  void ForEachKey(std::string_view section, Fn fn) const;

  std::vector<TLine> lines_;
  std::string bom_;
  std::string newEol_ = "\n";
  bool isText_ = true;
};

// ASCII case-insensitive equality, as INI names are matched.
bool SameIniName(std::string_view a, std::string_view b);

}  // namespace kelmora
