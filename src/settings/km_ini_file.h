#pragma once
// Kelmora.ini: the one settings object of the program. Every part of the
// program reads and writes its keys through it. Keys match whatever their
// case; comments, blank lines and the order of sections and keys survive a
// rewrite, so a file the user edits by hand stays as they left it.

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kelmora {

class EkmIniFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Facts of the system that some defaults depend on. The application fills
// them from the locale and the desktop; tests pin them.
struct TkmSystemFacts {
  int ansiCodePage = 1252;              // decides Delimiter and IBCharSet
  std::string languageName = "English";  // English name of the system's language
  // True when a language file for that name exists (else Language = "English").
  bool languageFileExists = false;
  std::string fontName = "Sans Serif";
  int fontHeight = -11;  // negative: pixels, as the settings file stores it
  int fontCharset = 0;   // character set of the ANSI code page (0 Western, 204 Cyrillic, ...)
  std::string loopbackHost = "localhost";
};

// The font character set number that goes with an ANSI code page, as
// FontCharset stores it (1251 -> 204, 1250 -> 238, ...); 0 (Western) for
// 1252 and for pages without one of their own.
int FontCharsetOfCodePage(int ansiCodePage);

// The keys of the main section written when missing, in the order they are
// written, with their defaults on a system with these facts.
std::vector<std::pair<std::string, std::string>> KelmoraDefaults(const TkmSystemFacts& facts);
// The extension aliases of [KelmoraExt] written when missing.
std::vector<std::pair<std::string, std::string>> KelmoraExtDefaults();

// IBVersion as the server settings use it: "1" or "3". Another value is
// cut to its first character; one that is still neither becomes "1" when it
// sorts below "6", else "3"; empty becomes "3". Callers write the result back.
std::string NormalizedIbVersion(const std::string& value);

class TkmIniFile {
 public:
  // Opens fileName (creating it when missing) with main section `section`
  // ("Kelmora"), writes every missing default of [Kelmora] (AllowBreakESC
  // among them) and [KelmoraExt], applies the start-up repairs (Language
  // empty, GridColSize outside 8-64, Delimiter or DecimalSep empty) and
  // flushes when anything changed. A new file is readable by its owner only
  // (it holds passwords); an existing one keeps its mode. An empty name raises
  // "Name of initialization file is empty."; a file that cannot be written
  // raises EkmIniFileError with the reason. A file that cannot be read or
  // parsed (NUL bytes or other binary content; any 8-bit text is fine) is
  // moved aside as fileName.bak, or fileName.bak-<time> when that exists,
  // and replaced by defaults; RecoveryNote then says so (the program shows
  // it once).
  TkmIniFile(std::string section, std::string fileName, const TkmSystemFacts& facts = {});
  ~TkmIniFile();  // flushes; never throws
  TkmIniFile(const TkmIniFile&) = delete;
  TkmIniFile& operator=(const TkmIniFile&) = delete;

  // The main section. An empty key: ValueExists false, ReadString empty,
  // WriteString does nothing. Values are trimmed both ways.
  bool ValueExists(const std::string& key) const;
  std::string ReadString(const std::string& key) const;
  void WriteString(const std::string& key, const std::string& value);
  bool ReadFlag(const std::string& key) const { return ReadString(key) == "1"; }

  // Any section ([KelmoraExt] and the like).
  std::string ReadString(const std::string& section, const std::string& key) const;
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  std::vector<std::pair<std::string, std::string>> ReadSection(const std::string& section) const;

  // Writes pending changes (atomically: temporary file and rename). Keys
  // changed on disk meanwhile (by hand, by a second copy of the program)
  // are kept unless this object changed the same key. Raises
  // EkmIniFileError when the file cannot be written. Every call is
  // serialised, so a helper thread may read and write as well.
  void Flush();

  const std::string& FileName() const;
  const std::string& Section() const;
  const std::string& RecoveryNote() const;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace kelmora
