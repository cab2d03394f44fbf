/*
 * Gives a DBF table's automatic values and side files. It makes key texts for auto-key fields,
 * chosen by field length, under the file lock; hands out VFP auto-increment counters straight from
 * the field descriptors; and zero-pads numeric codes. It reads and writes the "._ID" list of index
 * files that goes with a table, and names a table's format from its version byte and index
 * dialect. FieldNumberOf and the descriptor offsets find the bytes these routines read and change.
 */
#include "dataset/table_rules.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>

#include "dataset/data_set.h"
#include "engine/file/byte_order.h"
#include "engine/file/errors.h"
#include "engine/file/file.h"
#include "engine/file/messages.h"
#include "engine/table/dbf_file.h"
#include "engine/values/locale.h"
#include "engine/values/text_helpers.h"

namespace kelmora {

namespace {

std::string FileNamePart(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  // A name without "/" is returned whole.
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

[[noreturn]] void RaiseLockViolated(const TxbDbfFile& table, const char* purpose) {
  throw ExbDataSetError(FormatMessage(Msg(TxbMsg::kFileLockViolated), {FileNamePart(table.FileName())}) + purpose);
}

// Field number of a name (ASCII letters in any case), 0 when absent.
int FieldNumberOf(const TxbDbfFile& table, std::string_view name) {
  for (int n = 1; n <= table.FieldCount(); ++n) {
    const uint8_t* d = table.Descriptor(n);
    size_t len = 0;
    while (len < 11 && d[len] != 0) ++len;
    std::string_view stored(reinterpret_cast<const char*>(d), len);
    // Both sides are upper-cased and the asked name is trimmed, so " cust_id " finds CUST_ID.
    // Field numbers start at 1.
    if (AnsiUpperText(std::string(stored)) == AnsiUpperText(std::string(Trim(name)))) return n;
  }
  return 0;
}

// The five descriptor bytes of a VFP field that hold its counter: the next
// value (bytes 19..22) and the step (byte 23).
constexpr int64_t kAutoIncrementAt = 19;
constexpr int64_t kAutoIncrementBytes = 5;
constexpr int64_t kDescriptorBytes = 32;

}  // namespace

std::string GuidKeyText() {
  // Each thread seeds its own generator once, from eight draws of random_device.
  static thread_local std::mt19937_64 generator{[] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }()};
  std::array<uint8_t, 16> bytes;
  for (size_t i = 0; i < bytes.size(); i += 8) {
    const uint64_t r = generator();
    // Two 64-bit draws fill the 16 bytes, lowest byte first.
    for (size_t k = 0; k < 8; ++k) bytes[i + k] = static_cast<uint8_t>(r >> (8 * k));
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static const char* kHex = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 0x0F];
  }
  // The text is 32 upper-case hex digits, with the first 8 moved to the end.
  return text.substr(8) + text.substr(0, 8);
}

std::string MillisecondKeyText() {
  using namespace std::chrono;
  // 2002-01-01 00:00:00 UTC in milliseconds of the Unix epoch.
  constexpr int64_t kEpoch2002 = 1009843200000LL;
  auto sample = [] { return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(); };
  const int64_t first = sample();
  int64_t now = sample();
  while (now == first) now = sample();
  char buffer[32];
  // Zero-padded to at least 12 digits, which matches the 12-character field that asks for this
  // key.
  std::snprintf(buffer, sizeof buffer, "%012lld", static_cast<long long>(now - kEpoch2002));
  return buffer;
}

uint32_t KeyCrc32(std::string_view bytes) {
  static const std::array<uint32_t, 256> kTable = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // Builds the usual reflected CRC-32 table, one entry per byte value.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) crc = kTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc;
}

std::string CrcKeyText() {
  char buffer[16];
  // A 32-bit value has at most 10 decimal digits, so the padded text always fits the 10-character
  // field.
  std::snprintf(buffer, sizeof buffer, "%010u", KeyCrc32(GuidKeyText()));
  return buffer;
}

std::string AutoKeyValue(int fieldLength) {
  switch (fieldLength) {
    case 32: return GuidKeyText();
    case 12: return MillisecondKeyText();
    case 10: return CrcKeyText();
    // Any other field length gets an empty key.
    default: return {};
  }
}

std::string TakeAutoKey(TxbDbfFile& table, std::string_view fieldName) {
  const int n = FieldNumberOf(table, fieldName);
  // An unknown name gives 0 and is refused like a field that is not a character field.
  if (n == 0 || table.CachedType(n) != 'C')
    throw ExbDataSetError("Type AutoKeyField " + std::string(fieldName) + " must be is Character.");
  if (!table.LockFile()) RaiseLockViolated(table, " for autocoding");
  std::string key;
  try {
    // The lock is released on both paths, so a failing key generator never leaves the file locked.
    key = AutoKeyValue(static_cast<int>(table.CachedLength(n)));
  } catch (...) {
    table.UnlockFile();
    throw;
  }
  table.UnlockFile();
  return key;
}

bool IsVfpAutoIncrementField(const TxbDbfFile& table, int n) {
  return table.IsVfp() && n >= 1 && n <= table.FieldCount() && !table.IsSystemField(n) &&
         (table.Descriptor(n)[18] & 0x0C) == 0x0C;
}

int32_t TakeVfpAutoIncrement(TxbDbfFile& table, int n) {
  // Descriptor n starts at 32 * n, so field 1's counter is at byte 51.
  const int64_t at = kDescriptorBytes * n + kAutoIncrementAt;
  // A table held whole (exclusive, or under the file lock) has no one to
  // share the counter with; the file object holds one lock region at a time.
  const bool lock = !table.IsExclusiveAccess();
  if (lock && !table.Lock(at, kAutoIncrementBytes)) RaiseLockViolated(table, " for autoincrement");
  uint8_t counter[kAutoIncrementBytes];
  int32_t next = 0;
  try {
    if (table.ReadAt(at, counter, kAutoIncrementBytes) != kAutoIncrementBytes)
      RaiseEngineError(err::kHeaderInvalid, ctx::kTableHeader, table.FileName());
    next = static_cast<int32_t>(GetLE32(counter));
    // Returns the stored value and writes back that value plus the step byte: next 7 with step 1
    // returns 7 and stores 8.
    PutLE32(counter, static_cast<uint32_t>(next) + counter[4]);
    table.WriteAt(at, counter, kAutoIncrementBytes);
    // The new counter is flushed before the lock is released.
    table.Flush();
  } catch (...) {
    if (lock) table.Unlock();
    throw;
  }
  if (lock) table.Unlock();
  // The copy in memory follows, so that a later write of the descriptors
  // (a field rename) cannot put an old counter back.
  std::copy(counter, counter + kAutoIncrementBytes, table.MutableDescriptor(n) + kAutoIncrementAt);
  return next;
}

std::string ZeroPadValue(std::string_view fieldName, char type, int length, std::string_view value,
                         std::string_view autoKeyField) {
  const std::string name(fieldName);
  // The type letter is checked in either case.
  if (std::toupper(static_cast<unsigned char>(type)) != 'C')
    throw ExbDataSetError("Type ZeroPadField " + name + " must be is Character.");
  if (AnsiUpperText(name) == AnsiUpperText(std::string(Trim(autoKeyField))))
    throw ExbDataSetError("ZeroPadField " + name + " to same on AutoKeyField.");
  const std::string_view digits = Trim(value);
  for (char c : digits)
    if (c < '0' || c > '9') throw ExbDataSetError("Value of Code Field " + name + " must be is integer.");
  const size_t width = length > 0 ? static_cast<size_t>(length) : 0;
  // For example, length 6 and " 42 " give "000042". A value that is already as long as the field
  // or longer comes back unpadded, and an empty value gives all zeros.
  return std::string(width > digits.size() ? width - digits.size() : 0, '0') + std::string(digits);
}

std::string IndexListFileName(const std::string& tablePath) {
  std::string name = ChangeExtension(tablePath, "._ID");
  // An existing list in any case of its name wins over the name built here.
  const std::string found = FindFileNoCase(name);
  if (!found.empty()) return found;
  // A table with a lower-case extension keeps its companions in lower case.
  const std::string file = FileNamePart(tablePath);
  const size_t dot = file.find_last_of('.');
  // A file name without a dot is judged by the whole name.
  const std::string ext = dot == std::string::npos ? file : file.substr(dot);
  const bool lower =
      std::any_of(ext.begin(), ext.end(), [](char c) { return std::islower(static_cast<unsigned char>(c)); });
  // For example, "data/cust.dbf" gives "data/cust._id".
  return lower ? ChangeExtension(tablePath, "._id") : name;
}

namespace {

std::vector<std::string> CleanIndexList(const std::vector<std::string>& entries) {
  std::vector<std::string> clean;
  for (const auto& entry : entries) {
    // Lines may end in CR LF (written on other systems) or carry tabs.
    std::string_view trimmed = entry;
    // Blank entries are dropped.
    const size_t first = trimmed.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) continue;
    trimmed = trimmed.substr(first, trimmed.find_last_not_of(" \t\r\n") - first + 1);
    std::string name = FileNamePart(trimmed);
    const size_t backslash = name.find_last_of('\\');  // lists written on other systems
    if (backslash != std::string::npos) name.erase(0, backslash + 1);
    // Only the file name is kept, cut after the last "/" and then after the last "\", and it is
    // upper-cased: "c:\x\cust.cdx" becomes "CUST.CDX".
    if (!name.empty()) clean.push_back(AnsiUpperText(name));
  }
  // A list with too many entries is refused, not cut short.
  if (clean.size() > kMaxListedIndexFiles)
    throw ExbDataSetError(Msg(TxbMsg::kNumberOfIndexesMustBe) + std::to_string(kMaxListedIndexFiles) + ".");
  return clean;
}

void WriteIndexList(const std::string& path, const std::vector<std::string>& names) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Each name ends in CR LF, and the file is truncated first.
  for (const auto& name : names) out << name << "\r\n";
  if (!out.flush()) throw ExbDataSetError(FormatMessage(Msg(TxbMsg::kErrorInWriteOf), {path}));
}

}  // namespace

std::vector<std::string> LoadIndexList(const std::string& tablePath) {
  const std::string path = IndexListFileName(tablePath);
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable list counts as empty.
  if (!in) return {};
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  in.close();
  std::vector<std::string> clean = CleanIndexList(lines);
  // The cleaned list goes back only when cleaning changed it, and a folder
  // that cannot be written (a CD, a read-only share) still opens its table.
  std::vector<std::string> asWritten;
  for (const auto& line : lines)
    asWritten.push_back(!line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line);
  if (asWritten != clean) {
    try {
      // Only the data-set error of a failed write is swallowed.
      WriteIndexList(path, clean);
    } catch (const ExbDataSetError&) {
    }
  }
  return clean;
}

void SaveIndexList(const std::string& tablePath, const std::vector<std::string>& indexFiles) {
  std::vector<std::string> clean = CleanIndexList(indexFiles);
  // An empty list deletes the file instead of leaving an empty one.
  if (clean.empty()) return RemoveIndexList(tablePath);
  WriteIndexList(IndexListFileName(tablePath), clean);
}

void RemoveIndexList(const std::string& tablePath) {
  const std::string found = FindFileNoCase(ChangeExtension(tablePath, "._ID"));
  // The result of unlink is not checked, so a file that cannot be removed stays as it is.
  if (!found.empty()) ::unlink(found.c_str());
}

TkmIndexDef MakeIndexDef(std::string_view tagName, std::string_view keyExpression) {
  TkmIndexDef def;
  def.name = std::string(tagName);
  // A key containing "(" is kept whole, as an expression.
  if (keyExpression.find('(') != std::string_view::npos) {
    def.fields = std::string(keyExpression);
    def.expression = true;
    return def;
  }
  for (char c : keyExpression) {
    // "NAME + CITY" becomes "NAME;CITY". "-" separates fields just as "+" does, and spaces are
    // dropped.
    if (c == '+' || c == '-') def.fields += ';';
    else if (c != ' ') def.fields += c;
  }
  return def;
}

std::string VersionName(uint8_t version, bool open, int indexDialect, bool containerMember) {
  // Only the VFP names carry the " (DBC)" mark.
  const std::string dbc = containerMember ? " (DBC)" : "";
  switch (version) {
    case 0x00: return "Unknown";
    case 0x30: return "VFP" + dbc;
    case 0x31: return "VFP8" + dbc;
    case 0x32: return "VFP9" + dbc;
    case 0xF5: return "FoxPro2";
    case 0xFB: return "FoxBase2";
    case 0x04:
    case 0x8C: return "Visual dBase";
    case 0x05: return "dBase5";
    case 0x43:
    case 0x63:
    case 0x8B:
    case 0x8E:
    case 0xCB: return "dBase4";
    default: break;
  }
  // The index files tell more about who wrote a plain table than its
  // version byte, which every family shares.
  if (open) {
    switch (indexDialect) {
      case 1:
      case 2: return "FoxPro";
      case 3: return "dBase4";
      case 4: return "dBase3";
      case 5: return "Clipper";
      default: break;
    }
  }
  // These version bytes give their own name only when the index dialect has not named the table
  // already.
  if (version == 0x02) return "dBase2";
  if (version == 0x03 || version == 0x83) return "dBase3+";
  // An open table with nothing known is "Unknown", a closed one "Closed".
  return open ? "Unknown" : "Closed";
}

}  // namespace kelmora
