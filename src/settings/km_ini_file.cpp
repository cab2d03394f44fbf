/*
 * Keeps a program's settings in an INI file. On construction it loads the file; an unreadable or
 * binary file is moved aside under a fresh backup name and the settings start empty. It then adds
 * absent keys with defaults derived from system facts, repairs a few unusable values and writes
 * the result. Each write goes into the in-memory document and a pending list. Flush re-reads the
 * file under a folder lock, replays the pending writes over what is on disk so other processes'
 * changes survive, writes only when the bytes differ, and adopts the merged result. Reads are
 * served from memory.
 */
#include "settings/km_ini_file.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <mutex>
#include <tuple>

#include "engine/values/text_helpers.h"
#include "settings/file_io.h"
#include "settings/ini_document.h"

namespace kelmora {
namespace {

constexpr const char* kExtSection = "KelmoraExt";
constexpr const char* kTop200 = "SELECT TOP 200 * FROM %s";
// The settings file holds database passwords: a new one is the user's alone.
constexpr mode_t kNewFileMode = 0600;

// Code page 1252 gets a comma; every other code page gets a semicolon.
std::string DefaultDelimiter(const TkmSystemFacts& facts) { return facts.ansiCodePage == 1252 ? "," : ";"; }

std::string DefaultLanguage(const TkmSystemFacts& facts) {
  // Falls back to "English" unless the language file exists and the name is non-empty.
  return facts.languageFileExists && !facts.languageName.empty() ? facts.languageName : "English";
}

bool GridColSizeValid(const std::string& value) {
  int n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // The whole string must parse: "16" passes, while " 16", "16px" and "7" fail.
  return ec == std::errc() && end == value.data() + value.size() && n >= 8 && n <= 64;
}

std::string TimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  // Produces digits for the date and time joined by a hyphen, used to tell backups apart.
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Moves a damaged file aside under the first free name of fileName.bak,
// fileName.bak-<time>, fileName.bak-<time>-2, ...: an older backup is never
// replaced. link() refuses an existing name atomically; where the file
// system has no hard links, rename() after a check does the same.
std::string MoveAside(const std::string& fileName) {
  const std::string stamp = TimeStamp();
  // Tries ".bak", then ".bak-<stamp>", then ".bak-<stamp>-2" up to "-99", then gives up.
  for (int i = 0; i < 100; ++i) {
    std::string backup = fileName + ".bak";
    if (i > 0) backup += "-" + stamp;
    if (i > 1) backup += "-" + std::to_string(i);
    if (::link(fileName.c_str(), backup.c_str()) == 0) {
      // After a successful link both names point at the file, so removing the original completes
      // the move.
      if (::unlink(fileName.c_str()) != 0)
        throw EkmIniFileError("Cannot move " + fileName + " aside\n" + LastSystemError());
      return backup;
    }
    if (errno == EEXIST) continue;
    // For link failures other than EEXIST, the existence check matters because rename would
    // silently replace an older backup.
    if (::access(backup.c_str(), F_OK) == 0) continue;
    if (::rename(fileName.c_str(), backup.c_str()) == 0) return backup;
    throw EkmIniFileError("Cannot move " + fileName + " aside\n" + LastSystemError());
  }
  throw EkmIniFileError("Cannot move " + fileName + " aside: too many backups");
}

}  // namespace

int FontCharsetOfCodePage(int ansiCodePage) {
  switch (ansiCodePage) {
    case 874: return 222;   // Thai
    case 932: return 128;   // Japanese
    case 936: return 134;   // Simplified Chinese
    case 949: return 129;   // Korean
    case 950: return 136;   // Traditional Chinese
    case 1250: return 238;  // Central European
    case 1251: return 204;  // Cyrillic
    case 1253: return 161;  // Greek
    case 1254: return 162;  // Turkish
    case 1255: return 177;  // Hebrew
    case 1256: return 178;  // Arabic
    case 1257: return 186;  // Baltic
    case 1258: return 163;  // Vietnamese
    // Code pages not listed get 0.
    default: return 0;
  }
}

// ApplyDefaults adds these only for absent keys, so a key present with an empty value keeps it
// unless repaired below.
std::vector<std::pair<std::string, std::string>> KelmoraDefaults(const TkmSystemFacts& facts) {
  return {
      {"Language", DefaultLanguage(facts)},
      {"ShowSQLPanel", "0"},
      {"MultiSelect", "0"},
      {"HideTree", "0"},
      {"HideCaption", "0"},
      {"HideHint", "0"},
      {"ReadOnly", "0"},
      {"Exclusive", "1"},
      {"QuickOpen", "0"},
      {"OnlyOneCopy", "1"},
      {"NoMaximize", "1"},
      {"FlatInterface", "0"},
      {"SelectDirectory", "0"},
      {"MessageBox", "0"},
      {"SingleClick", "0"},
      {"FontName", facts.fontName.empty() ? "Sans Serif" : facts.fontName},
      {"FontHeight", std::to_string(facts.fontHeight)},
      {"FontStyle", "0"},
      {"FontCharset", std::to_string(facts.fontCharset)},
      {"DbfExt2", "~~~"},
      {"GridColSize", "16"},
      {"Delimiter", DefaultDelimiter(facts)},
      {"DecimalSep", "."},
      {"NoHeader", "0"},
      {"TextCharSet", "Unicode"},
      {"CurrencyFormat", "###,###,##0.00"},
      {"RecordCount", "1"},
      {"IBLogin", "SYSDBA"},
      {"IBPassw", "bluefinch"},
      {"IBLoginPrompt", "1"},
      {"IBCharSet", "WIN" + std::to_string(facts.ansiCodePage)},
      {"IBVersion", "3"},
      {"SQLServerName", ""},
      {"SQLServerLogin", ""},
      {"SQLServerPassw", ""},
      {"SQLServerLoginPrompt", "1"},
      {"MySQLHost", facts.loopbackHost.empty() ? "localhost" : facts.loopbackHost},
      {"MySQLUser", "root"},
      {"MySQLPassw", ""},
      {"MySQLLoginPrompt", "1"},
      {"DbfNonCompoundIdx", "1"},
      {"DbfExportToDbase3", "1"},
      {"ForceFoxPro", "1"},
      {"MDB", kTop200},
      {"CSV", kTop200},
      {"TAB", kTop200},
      {"HTM", kTop200},
      {"HTML", kTop200},
      {"XLS", kTop200},
      {"MDF", kTop200},
      {"ANY", kTop200},
      {"DBC", "SELECT TOP 200 * FROM %s ORDER BY 1"},
      {"GDB", "SELECT FIRST 200 * FROM %s"},
      {"FDB", "SELECT FIRST 200 * FROM %s"},
      {"MYD", "SELECT * FROM %s LIMIT 200"},
      {"SDB", "SELECT * FROM %s LIMIT 200"},
      {"PGS", "SELECT * FROM %s LIMIT 200"},
      {"ORA", "SELECT * FROM %s WHERE ROWNUM <= 200"},
      // Esc may interrupt long openings unless the user switched it off.
      {"AllowBreakESC", "1"},
  };
}

std::vector<std::pair<std::string, std::string>> KelmoraExtDefaults() {
  return {{"IB", "GDB"}, {"ACCDB", "MDB"}, {"XLSX", "XLS"}};
}

// Only the first character counts: "1" and "3" stay; otherwise anything ordered below "6" gives
// "1" ("2", "5", "0") and the rest give "3" ("6", "9", "a"); empty gives "3".
std::string NormalizedIbVersion(const std::string& value) {
  if (value.empty()) return "3";
  const std::string first = value.substr(0, 1);
  if (first == "1" || first == "3") return first;
  return first < "6" ? "1" : "3";
}

struct TkmIniFile::Impl {
  std::string section;
  std::string fileName;
  TkmIniDocument doc;
  // Changes not yet on disk, replayed onto the file as it is at flush time.
  std::vector<std::tuple<std::string, std::string, std::string>> pending;
  std::string recoveryNote;
  mutable std::mutex mutex;

  void Set(const std::string& sec, const std::string& key, const std::string& value) {
    // Empty names are dropped before recording, so they never reach the pending list.
    if (TrimTyped(sec).empty() || TrimTyped(key).empty()) return;
    // Recorded even when the value is the same: it is this program's word on
    // the key, which a flush sets over whatever the file meanwhile says.
    doc.Set(sec, key, value);
    pending.emplace_back(sec, key, value);
  }

  void Load() {
    std::string bytes, error;
    switch (ReadWholeFile(fileName, bytes, error)) {
      case TkmReadResult::kMissing:
        // A missing file leaves the document empty; the constructor's Flush then creates the file
        // with the defaults.
        return;
      case TkmReadResult::kFailed:
        // MoveAside throws when the file cannot be moved, which makes construction fail.
        return Recover(error);
      case TkmReadResult::kRead:
        doc = TkmIniDocument::Parse(bytes);
        if (!doc.IsText()) {
          // The document is emptied so that the binary contents are never written back over the
          // moved file's name.
          doc = TkmIniDocument();
          Recover("it is not a text file");
        }
        return;
    }
  }

  void Recover(const std::string& reason) {
    const std::string backup = MoveAside(fileName);
    // Kept for the caller to show through RecoveryNote.
    recoveryNote = "The settings file " + fileName + " could not be read (" + reason + ").\nIt was kept as " + backup +
                   " and the settings start again from their defaults.";
  }

  void ApplyDefaults(const TkmSystemFacts& facts) {
    for (const auto& [key, value] : KelmoraDefaults(facts))
      if (!doc.Get(section, key)) Set(section, key, value);
    for (const auto& [key, value] : KelmoraExtDefaults())
      if (!doc.Get(kExtSection, key)) Set(kExtSection, key, value);
    // Values the program cannot work with are put right and written back.
    if (doc.Get(section, "Language")->empty()) Set(section, "Language", DefaultLanguage(facts));
    // A non-numeric or out-of-range column size is reset to 16 and written back.
    if (!GridColSizeValid(*doc.Get(section, "GridColSize"))) Set(section, "GridColSize", "16");
    if (doc.Get(section, "Delimiter")->empty()) Set(section, "Delimiter", DefaultDelimiter(facts));
    if (doc.Get(section, "DecimalSep")->empty()) Set(section, "DecimalSep", ".");
  }

  void Flush() {
    // Without pending changes the file is not touched at all.
    if (pending.empty()) return;
    // merged starts as the in-memory document, which is what gets written when the file is
    // missing, unreadable or not text.
    TkmIniDocument merged = doc;
    const auto edit = [&](TkmReadResult read, const std::string& bytes,
                          const std::string&) -> std::optional<std::string> {
      if (read == TkmReadResult::kRead) {
        TkmIniDocument onDisk = TkmIniDocument::Parse(bytes);
        if (onDisk.IsText()) {
          // The pending writes are replayed in order over the disk copy, so keys this program did
          // not set keep another process's values.
          for (const auto& [sec, key, value] : pending) onDisk.Set(sec, key, value);
          merged = std::move(onDisk);
        }
      }
      std::string out = merged.Serialize();
      // Identical bytes mean no write, so the file and its timestamps stay as they are.
      if (read == TkmReadResult::kRead && out == bytes) return std::nullopt;
      return out;
    };
    std::string error;
    if (!UpdateFileAtomically(fileName, edit, kNewFileMode, error))
      throw EkmIniFileError("Cannot write " + fileName + "\n" + error);
    // Adopting the merged copy makes later reads see changes other processes made on disk.
    doc = std::move(merged);
    pending.clear();
  }
};

TkmIniFile::TkmIniFile(std::string section, std::string fileName, const TkmSystemFacts& facts) : impl_(new Impl) {
  // The destructor does not run when a constructor throws, so impl_ is deleted here by hand.
  try {
    if (fileName.empty()) throw EkmIniFileError("Name of initialization file is empty.");
    impl_->section = std::move(section);
    impl_->fileName = std::move(fileName);
    impl_->Load();
    impl_->ApplyDefaults(facts);
    // Defaults and repairs reach the disk at construction; if the file already held them all,
    // nothing is written.
    impl_->Flush();
  } catch (...) {
    delete impl_;
    throw;
  }
}

TkmIniFile::~TkmIniFile() {
  try {
    // Writes any changes made since the last Flush.
    impl_->Flush();
  } catch (...) {
    // Nowhere left to report it; every earlier Flush had its chance to.
  }
  delete impl_;
}

bool TkmIniFile::ValueExists(const std::string& key) const {
  std::lock_guard lock(impl_->mutex);
  // A blank key always reports false.
  return !TrimTyped(key).empty() && impl_->doc.Get(impl_->section, key).has_value();
}

// The lock is taken by the two-argument overload this call forwards to.
std::string TkmIniFile::ReadString(const std::string& key) const { return ReadString(impl_->section, key); }

void TkmIniFile::WriteString(const std::string& key, const std::string& value) {
  WriteString(impl_->section, key, value);
}

std::string TkmIniFile::ReadString(const std::string& section, const std::string& key) const {
  std::lock_guard lock(impl_->mutex);
  // A missing key reads as "", the same as an empty value; ValueExists tells them apart.
  return impl_->doc.Get(section, key).value_or("");
}

void TkmIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  std::lock_guard lock(impl_->mutex);
  // The change stays in memory until Flush or the destructor writes it.
  impl_->Set(section, key, value);
}

std::vector<std::pair<std::string, std::string>> TkmIniFile::ReadSection(const std::string& section) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->doc.Section(section);
}

void TkmIniFile::Flush() {
  std::lock_guard lock(impl_->mutex);
  impl_->Flush();
}

// No lock is taken: the file name, section and recovery note are only written during construction.
const std::string& TkmIniFile::FileName() const { return impl_->fileName; }
const std::string& TkmIniFile::Section() const { return impl_->section; }
const std::string& TkmIniFile::RecoveryNote() const { return impl_->recoveryNote; }

}  // namespace kelmora
