/*
 * Builds new empty dBase III, dBase IV, FoxPro and VFP tables. Fields are collected with AddField,
 * then Build creates the table file, writes the header and descriptors through WriteStructure, and
 * creates an empty memo file when a memo-type field was added. The subclasses for each format
 * override WriteStructure or CreateMemoFile. CreateDbfTable parses text lines of the form
 * "name;type;width;decimals", passes them to the builder MakeDbfBuilder picks, can stamp a
 * language driver byte, and closes the file through Finish.
 */
#include "engine/table/table_builder.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <ctime>

#include "engine/file/byte_order.h"
#include "engine/file/errors.h"
#include "engine/file/messages.h"
#include "engine/table/dbf_version.h"
#include "engine/values/locale.h"
#include "engine/values/text_helpers.h"

namespace kelmora {
namespace {

// An extension needs a dot after the last slash that is not the first character of the name:
// "a/b.dbf" has one, "a/.x" and "a.b/c" do not.
bool HasExtension(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
}

// The memo file's extension keeps the case style of the table's.
std::string MemoExtension(const std::string& tablePath, bool fpt) {
  // Only the first character after the last dot decides the case. "T.Dbf" gets ".DBT", and a path
  // without a dot gets upper case.
  size_t dot = tablePath.find_last_of('.');
  bool lower = dot != std::string::npos && dot + 1 < tablePath.size() &&
               std::islower(static_cast<unsigned char>(tablePath[dot + 1]));
  if (fpt) return lower ? ".fpt" : ".FPT";
  return lower ? ".dbt" : ".DBT";
}

void WriteNewFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  TxbFile f(name, false, true);
  f.Create();
  f.WriteAt(0, bytes.data(), static_cast<int64_t>(bytes.size()));
  f.Close();
}

}  // namespace

TxbDbfBuild::TxbDbfBuild(const std::string& fileName) : TxbDbfBuild(fileName, 0x03, 0x83) {}

TxbDbfBuild::TxbDbfBuild(const std::string& fileName, uint8_t versionNoMemo, uint8_t versionMemo)
    : versionNoMemo_(versionNoMemo), versionMemo_(versionMemo) {
  // The base name is upper-cased and cut to 8 characters for the table name that CreateMemoFile
  // writes at byte 8 of a DBT header.
  tableName_ = std::string(Trim(fileName));
  if (!HasExtension(tableName_)) tableName_ += ".dbf";
  std::string base = AnsiUpperText(NameWithoutExtension(tableName_));
  memoTableName_ = base.substr(0, std::min<size_t>(8, base.size()));
}

TxbDbfBuild::~TxbDbfBuild() { FinishQuietly(); }

// Any exception from Build or Close is dropped here, so the destructor never throws.
void TxbDbfBuild::FinishQuietly() noexcept {
  try {
    Finish();
  } catch (...) {
    // A destructor cannot report; callers that care call Finish().
  }
}

// Build runs at most once. A second Finish finds no open table and does nothing more.
void TxbDbfBuild::Finish() {
  if (!built_ && buildEnabled_) Build();
  if (table_) {
    table_->Close();
    table_.reset();
  }
}

// The name is cut to 10 bytes both before and after upper-casing, because the upper-case text can
// differ in length. Byte 11 holds the type, 16 the length, 17 the decimals (the high length byte
// for C) and 18 the flags.
void TxbDbfBuild::AddField(std::string_view name, char type, int length, int decimals) {
  if (name.empty()) return;
  auto* d = Add(new TxbFieldDescriptor);
  uint8_t* b = d->bytes.data();
  std::string upper(name.substr(0, std::min<size_t>(10, name.size())));
  upper = oem_ ? OemUpper(upper) : AnsiUpperText(upper);
  std::memcpy(b, upper.data(), std::min<size_t>(10, upper.size()));
  type = static_cast<char>(std::toupper(static_cast<unsigned char>(type)));
  b[11] = static_cast<uint8_t>(type);
  const bool vfp = versionMemo_ == 0x30;
  int full;
  switch (type) {
    case 'B':
      // VFP: an 8-byte double. Elsewhere (dBase IV/5) B is a binary memo
      // whose block number is held as 10 characters, like M.
      b[16] = vfp ? 8 : 10;
      b[17] = vfp ? 2 : 0;
      if (!vfp) hasMemo_ = true;
      full = b[16];
      break;
    case 'C':
      // A C length above 255 is split across two bytes: 300 gives byte 16 = 44 and byte 17 = 1, so
      // full = 300.
      b[16] = static_cast<uint8_t>(length % 256);
      b[17] = static_cast<uint8_t>((length / 256) % 256);
      full = b[16] + 256 * b[17];
      break;
    case 'D':
    case 'T': b[16] = 8; full = 8; break;
    case 'G':
    case 'M':
    case 'P':
    case 'W':
      b[16] = vfp ? 4 : 10;
      // VFP marks pictures and blobs binary (no code page translation);
      // readers decode a picture without the flag as text.
      if (vfp && (type == 'P' || type == 'W')) b[18] = 0x04;
      hasMemo_ = true;
      full = b[16];
      break;
    case 'V':
    case 'Q':
      // Varchar and varbinary: up to 254 bytes, and a length bit each in
      // the _NullFlags field the VFP builder adds.
      b[16] = static_cast<uint8_t>(length);
      if (type == 'Q') b[18] = 0x04;
      full = b[16];
      ++lengthBits_;
      break;
    case 'I': b[16] = 4; full = 4; break;
    case 'L': b[16] = 1; full = 1; break;
    case 'Y': b[16] = 8; b[17] = 4; full = 8; break;
    default:
      // Other types keep only the low byte of length and decimals.
      b[16] = static_cast<uint8_t>(length);
      b[17] = static_cast<uint8_t>(decimals);
      full = b[16];
  }
  recordLength_ += full;
}

void TxbDbfBuild::Build() {
  if (!buildEnabled_ || built_) return;
  // built_ is set before the file is created, so when Create or a write throws, Finish does not
  // try again.
  built_ = true;
  table_ = std::make_unique<TxbFile>(tableName_, false, true);
  table_->Create();
  WriteStructure();
  if (hasMemo_) CreateMemoFile();
}

void TxbDbfBuild::WriteBaseStructure() {
  std::memset(header_, 0, sizeof header_);
  // The version byte depends on hasMemo_, so every AddField must come before Build.
  header_[0] = hasMemo_ ? versionMemo_ : versionNoMemo_;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Years since 1900, as the table file writes them and readers decode them.
  header_[1] = static_cast<uint8_t>(local.tm_year);
  header_[2] = static_cast<uint8_t>(local.tm_mon + 1);
  header_[3] = static_cast<uint8_t>(local.tm_mday);
  const size_t count = Count();
  // The header size is the 32-byte header, the 32-byte descriptors and the 0x0D byte: 3 fields
  // give 129. The image adds the 0x1A after that, so it is one byte longer.
  PutLE16(header_ + 8, static_cast<uint16_t>(count * 32 + 33));
  PutLE16(header_ + 10, static_cast<uint16_t>(recordLength_));

  std::vector<uint8_t> image((count + 1) * 32 + 2, 0);
  std::memcpy(image.data(), header_, 32);
  size_t i = 1;
  for (const TxbFieldDescriptor* d : *this) std::memcpy(image.data() + 32 * i++, d->bytes.data(), 32);
  image[(count + 1) * 32] = 0x0D;
  image[(count + 1) * 32 + 1] = 0x1A;
  table_->WriteAt(0, image.data(), static_cast<int64_t>(image.size()));
}

void TxbDbfBuild::WriteStructure() { WriteBaseStructure(); }

void TxbDbfBuild::WriteHeaderImage() {
  if (table_) table_->WriteAt(0, header_, 32);
}

void TxbDbfBuild::CreateMemoFile() {
  memoName_ = ChangeExtension(tableName_, MemoExtension(tableName_, false));
  // The dBase III memo file is one 512-byte header block plus a 0x1A byte. The next free block,
  // stored at offset 0, is 1.
  std::vector<uint8_t> bytes(513, 0);
  PutLE32(bytes.data(), 1);
  std::memcpy(bytes.data() + 8, memoTableName_.data(), memoTableName_.size());
  bytes[512] = 0x1A;
  WriteNewFile(memoName_, bytes);
}

void TxbDB4Build::CreateMemoFile() {
  memoName_ = ChangeExtension(tableName_, MemoExtension(tableName_, false));
  // This header is only 24 bytes, shorter than a block. TxbMemo4 extends a writable file like this
  // to a whole block when it opens it. The block size 512 is stored at byte 20.
  std::vector<uint8_t> bytes(24, 0);
  PutLE32(bytes.data(), 1);
  std::memcpy(bytes.data() + 8, memoTableName_.data(), memoTableName_.size());
  bytes[18] = 2;
  bytes[19] = 1;
  PutLE32(bytes.data() + 20, 512);
  WriteNewFile(memoName_, bytes);
}

void TxbDBFoxBuild::CreateMemoFile() {
  memoName_ = ChangeExtension(tableName_, MemoExtension(tableName_, true));
  std::vector<uint8_t> bytes(512, 0);
  // Big-endian: next free block 8 with block size 64 in bytes 6..7, so the first memo starts at 8
  // * 64 = 512, right after the 512-byte header.
  PutBE32(bytes.data(), 8);
  PutBE16(bytes.data() + 6, 64);
  WriteNewFile(memoName_, bytes);
}

void TxbDBVFPBuild::WriteStructure() {
  if (lengthBits_ > 0) {
    // The system field that holds the length bits of V and Q fields (and
    // the null bits of nullable ones) comes last.
    auto* d = Add(new TxbFieldDescriptor);
    uint8_t* b = d->bytes.data();
    std::memcpy(b, "_NullFlags", 10);
    b[11] = '0';
    // One byte for every 8 length bits: nine V or Q fields give 2 bytes. lengthBits_ is cleared so
    // a second call adds no second field.
    b[16] = static_cast<uint8_t>((lengthBits_ + 7) / 8);
    b[18] = 0x05;  // system column, binary
    recordLength_ += b[16];
    lengthBits_ = 0;
  }
  // VFP readers take each field's place in the record from its descriptor.
  uint32_t offset = 1;
  for (TxbFieldDescriptor* d : *this) {
    PutLE32(d->bytes.data() + 12, offset);
    offset += d->bytes[11] == 'C' ? d->bytes[16] + 256u * d->bytes[17] : d->bytes[16];
  }
  WriteBaseStructure();
  // WriteBaseStructure has already written the header, so this flag only reaches the file through
  // the WriteHeaderImage call below.
  if (hasMemo_) header_[28] = 2;
  // The backlink area replaces the end-of-file marker: 263 zero bytes from
  // the position of the 0x1A.
  const int64_t markerAt = static_cast<int64_t>(Count() + 1) * 32 + 1;
  std::vector<uint8_t> backlink(263, 0);
  table_->WriteAt(markerAt, backlink.data(), static_cast<int64_t>(backlink.size()));
  PutLE16(header_ + 8, static_cast<uint16_t>(markerAt + 263));
  WriteHeaderImage();
}

std::unique_ptr<TxbDbfBuild> MakeDbfBuilder(TCreateDbfType type, const std::string& fileName) {
  switch (type) {
    case TCreateDbfType::DbaseIV: return std::make_unique<TxbDB4Build>(fileName);
    case TCreateDbfType::FoxPro2: return std::make_unique<TxbDBFoxBuild>(fileName);
    case TCreateDbfType::VFP3: return std::make_unique<TxbDBVFPBuild>(fileName);
    default: return std::make_unique<TxbDbfBuild>(fileName);
  }
}

// A line splits on ';' into 2 to 4 trimmed parts. The name must not be empty and the type must be
// one character. Width and decimals are optional: an empty or missing part leaves the TxbFieldLine
// default. Non-digits, trailing characters or a negative value raise the field list error.
TxbFieldLine ParseFieldLine(std::string_view line) {
  auto invalid = [&]() -> TxbFieldLine {
    RaiseEngineError(err::kMessageOnly, ctx::kFieldType,
                     Msg(TxbMsg::kFieldListIsInvalid) + ": " + std::string(line));
  };
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t semi = line.find(';', start);
    // With no further ';', npos makes substr take the rest of the line.
    parts.push_back(Trim(line.substr(start, semi == std::string_view::npos ? semi : semi - start)));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  if (parts.size() < 2 || parts.size() > 4 || parts[0].empty() || parts[1].size() != 1) return invalid();
  TxbFieldLine f;
  f.name = std::string(parts[0]);
  f.type = static_cast<char>(std::toupper(static_cast<unsigned char>(parts[1][0])));
  auto number = [&](size_t i, int& out) {
    if (parts.size() <= i || parts[i].empty()) return true;
    auto [p, ec] = std::from_chars(parts[i].data(), parts[i].data() + parts[i].size(), out);
    return ec == std::errc() && p == parts[i].data() + parts[i].size() && out >= 0;
  };
  if (!number(2, f.width) || !number(3, f.decimals)) return invalid();
  return f;
}

std::string CreateDbfTable(const std::string& fileName, TCreateDbfType type, const std::vector<std::string>& fieldLines,
                           int codePage) {
  std::vector<TxbFieldLine> fields;
  // Every line is parsed before a builder exists, so a bad line raises before any file is created.
  for (const auto& line : fieldLines) fields.push_back(ParseFieldLine(line));
  auto builder = MakeDbfBuilder(type, fileName);
  for (const auto& f : fields) builder->AddField(f.name, f.type, f.width, f.decimals);
  builder->Build();
  if (codePage != 0) {
    // The language driver byte is chosen from the version byte Build already wrote, then the
    // 32-byte header is written again.
    builder->HeaderImage()[29] = LanguageDriverFor(builder->HeaderImage()[0], codePage);
    builder->WriteHeaderImage();
  }
  builder->Finish();
  return builder->TableFileName();
}

}  // namespace kelmora
