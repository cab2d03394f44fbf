// Arbitrary bytes as an INI file: the settings file, a language file and
// the document under both. Reading must give back the exact bytes when
// nothing changed, a change must read back as written, and the settings
// file must come up with its defaults whatever it held (a damaged file goes
// aside). A clean EkmIniFileError is fine; a crash, hang, sanitizer report
// or any other exception is a bug.
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_files.h"
#include "fuzz/fuzz_seeds.h"
#include "settings/ini_document.h"
#include "settings/km_ini_file.h"
#include "settings/utf8_ini_file.h"

using namespace kelmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  TkmIniDocument doc = TkmIniDocument::Parse(bytes);
  if (doc.Serialize() != bytes) __builtin_trap();  // untouched: every byte kept
  for (const std::string& section : doc.SectionNames())
    for (const auto& [key, value] : doc.Section(section))
      if (doc.Get(section, key) != value) __builtin_trap();
  doc.Set("Kelmora", "GridColSize", " 32 ");
  doc.Set("Kelmora", "Fuzz", bytes);  // no value can add lines or make the file binary
  const TkmIniDocument changed = TkmIniDocument::Parse(doc.Serialize());
  if (changed.Get("Kelmora", "GridColSize") != "32") __builtin_trap();
  if ((doc.IsText() && !changed.IsText()) || changed.SectionNames().size() != doc.SectionNames().size())
    __builtin_trap();

  const std::string lng = fuzz::WriteFuzzFile("xBaseFuzz.lng", data, size);
  const TUtf8IniFile language(lng);
  language.ReadString("TxPublicSection", "kmOnlyOneCopy", "");

  const std::string ini = fuzz::WriteFuzzFile("Kelmora.ini", data, size);
  try {
    TkmIniFile settings("Kelmora", ini);
    ++KelmoraFuzzAccepted();
    if (settings.ReadString("GridColSize").empty() || settings.ReadString("Delimiter").empty() ||
        settings.ReadString("Language").empty())
      __builtin_trap();  // the repairs hold whatever the file said
    if (settings.ReadSection("KelmoraExt").size() < 3) __builtin_trap();
  } catch (const EkmIniFileError&) {
  }
  // Backups of damaged inputs would pile up over a run.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(fuzz::FuzzFolder(), ignored))
    if (entry.path().filename().string().starts_with("Kelmora.ini.bak")) std::filesystem::remove(entry.path(), ignored);
  return 0;
}

std::vector<std::string> KelmoraFuzzSeeds() {
  return {
      "[Kelmora]\r\nLanguage=English\r\nGridColSize=70\r\nDelimiter=\r\n\r\n[KelmoraExt]\r\nIB=GDB\r\n",
      "; comment\n[kelmora]\nshowsqlpanel = 1 \nshowsqlpanel=0\n[ Mine ]\nx\n=y\n[broken\nlast=no end",
      "\xEF\xBB\xBF\r\n[TxPublicSection]\r\nkmOnlyOneCopy=Nur eine Kopie\r\n[TfmParams]\nCaption=Einstellungen\n",
      "\xEF\xBB\xBF[TxPublicSection]\r\n",
      std::string("\xFF\xFE[\0K\0]\0\r\0\n\0", 12),
      std::string("[Kelmora]\nA=1\0\0\x01", 16),
      "\r\r\n\n[]\n[=]\n==\n",
  };
}
