#include "engine/table/dbf_file.h"

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/file/byte_order.h"
#include "engine/file/errors.h"
#include "engine/file/lock_retry.h"
#include "engine/file/messages.h"
#include "engine/file/work_folder.h"
#include "engine/table/memo_file.h"
#include "engine/values/code_page.h"
#include "engine/values/field_decode.h"
#include "engine/values/locale.h"
#include "engine/values/text_helpers.h"

namespace kelmora {
namespace {

constexpr int64_t kWholeFile = 0x7FFFFFFF;
constexpr size_t kLevel7HeaderSize = 68;
constexpr size_t kLevel7DescriptorSize = 48;
constexpr size_t kLevel7NextAutoIncrement = 42;  // in the descriptor of a + field: the value the next record gets

// The append lock is held only for the few writes of one append, so a short
// pause between attempts serves concurrent appenders best; five seconds in
// all before giving up, like the memo and index locks.
constexpr int kAppendLockAttempts = 5000;
constexpr auto kAppendLockPause = std::chrono::milliseconds(1);

// Read-ahead block size. With the next block read on another thread, a
// block must take long enough to decode that waking that thread is cheap
// beside it: 4 MiB is about 30,000 records of 140 bytes.
constexpr int32_t kReadAheadBytes = 4 << 20;

bool HasExtension(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
}

// The case style of a new companion file follows the table's extension.
std::string CompanionExt(const std::string& tablePath, const char* upperExt) {
  size_t dot = tablePath.find_last_of('.');
  bool lower = dot != std::string::npos && dot + 1 < tablePath.size() &&
               std::islower(static_cast<unsigned char>(tablePath[dot + 1]));
  std::string ext = upperExt;
  if (lower)
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// The companion path: found beside the table ignoring case, else the name
// a new file would get. missing tells which.
std::string Companion(const std::string& tablePath, const char* upperExt, bool& missing) {
  std::string wanted = ChangeExtension(tablePath, CompanionExt(tablePath, upperExt));
  std::string found = FindFileNoCase(wanted);
  missing = found.empty();
  return missing ? wanted : found;
}

std::string OpenName(const std::string& fileName) {
  std::string name(Trim(fileName));
  // A rewrite of this table (or of one beside it) that a crash cut short is
  // finished before anything is read: its table may not even be in place.
  TxbWorkFolder::RecoverBeside(name);
  if (!HasExtension(name)) {
    std::string found = FindFileNoCase(name + ".dbf");
    if (!found.empty()) return found;
    return name + CompanionExt(name + ".x", ".DBF");
  }
  std::string found = FindFileNoCase(name);
  return found.empty() ? name : found;
}

uint32_t CurrentWriteStamp() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  std::tm local{};
  localtime_r(&tv.tv_sec, &local);
  return ((static_cast<uint32_t>(local.tm_hour) * 64 + local.tm_min) * 64 + local.tm_sec) * 1024 +
         static_cast<uint32_t>(tv.tv_usec / 1000);
}

enum class TextClass { kNeutral, kAmbiguous, kOem, kAnsi };

TextClass ClassifyChar(unsigned char c) {
  if (c < 0x80) return TextClass::kNeutral;
  if (EngineLocale().ansiCodePage == 1251) {
    if (c >= 0x80 && c <= 0xAF && c != 0xA8) return TextClass::kOem;
    if ((c >= 0xC0 && c <= 0xDF) || c >= 0xF2) return TextClass::kAnsi;
    return TextClass::kAmbiguous;
  }
  return AnsiIsAlpha(c) ? TextClass::kAnsi : TextClass::kOem;
}

// Strict: three consecutive characters of one class decide; loose: the
// first OEM or ANSI character decides.
TextClass ClassifyText(const uint8_t* p, size_t n, bool strict) {
  int oemRun = 0, ansiRun = 0;
  for (size_t i = 0; i < n; ++i) {
    TextClass c = ClassifyChar(p[i]);
    if (!strict) {
      if (c == TextClass::kOem || c == TextClass::kAnsi) return c;
      continue;
    }
    if (c == TextClass::kOem) {
      ansiRun = 0;
      if (++oemRun >= 3) return TextClass::kOem;
    } else if (c == TextClass::kAnsi) {
      oemRun = 0;
      if (++ansiRun >= 3) return TextClass::kAnsi;
    } else {
      oemRun = ansiRun = 0;
    }
  }
  return TextClass::kNeutral;
}

int FullFieldLength(const uint8_t* d) {
  return d[11] == 'C' ? d[16] + 256 * d[17] : d[16];
}

}  // namespace

void TxbDbfFile::Scramble(uint8_t* bytes, size_t n, const std::string& password) {
  if (password.empty()) return;
  const size_t len = password.size();
  for (size_t i = 0; i < n; ++i)
    bytes[i] ^= static_cast<uint8_t>((i % 256) | static_cast<unsigned char>(password[i % len]));
}

TxbDbfFile::TxbDbfFile(const std::string& fileName, bool shared, bool writable, const std::string& password,
                       bool full)
    : TxbFile(OpenName(fileName), shared, writable) {
  readPassword_ = writePassword_ = password;
  lockConstants_ = LockConstantsFor(0);
  Open();
  ReadStructure();
  if (full) CompleteOpen();
}

// Reads one block ahead on a thread of its own, into a buffer that the
// table swaps with its own block when the scan gets there, so the system's
// copy of the next block overlaps the decoding of this one. The thread
// reads the descriptor with TxbFile::ReadFully (pread is safe beside the
// table's own reads) and never raises: a failed read is simply not taken,
// and the table reads that block itself and reports the error as usual.
class TxbDbfFile::Prefetcher {
 public:
  explicit Prefetcher(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  ~Prefetcher() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  // Starts reading count bytes at offset (after any read still running).
  void Start(int64_t offset, size_t count) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, [&] { return state_ != State::kReading; });
      offset_ = offset;
      count_ = count;
      state_ = State::kAsked;
    }
    wake_.notify_one();
  }

  // The bytes read for offset and count, swapped into block (with the
  // decoder's slack in front); -1 when that is not what was read ahead or
  // the read failed. Waits for a read that is still running.
  int64_t Take(int64_t offset, size_t count, std::vector<uint8_t>& block) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return state_ == State::kIdle || state_ == State::kDone; });
    if (state_ != State::kDone) return -1;
    state_ = State::kIdle;
    if (offset_ != offset || count_ != count || got_ < 0) return -1;
    block.swap(buffer_);
    return got_;
  }

 private:
  enum class State { kIdle, kAsked, kReading, kDone };

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || state_ == State::kAsked; });
      if (stop_) return;
      state_ = State::kReading;
      const int64_t offset = offset_;
      const size_t count = count_;
      lock.unlock();
      // Only this thread touches the buffer while the state is kReading.
      buffer_.resize(kFieldDecodeSlack + count + kFieldDecodeSlack);
      const int64_t got =
          ReadFully(fd_, offset, buffer_.data() + kFieldDecodeSlack, static_cast<int64_t>(count));
      lock.lock();
      got_ = got;
      state_ = State::kDone;
      done_.notify_one();
    }
  }

  const int fd_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  bool stop_ = false;
  State state_ = State::kIdle;
  int64_t offset_ = 0, got_ = 0;
  size_t count_ = 0;
  std::vector<uint8_t> buffer_;
  std::thread thread_;  // last: starts once everything above is ready
};

TxbDbfFile::~TxbDbfFile() {
  try {
    if (IsOpen()) WriteHeader();
  } catch (...) {
    // A destructor cannot report; the record count is recomputed on every open anyway.
  }
  memo_.reset();
}

void TxbDbfFile::ReadStructure() {
  const std::string& name = FileName();
  auto invalid = [&]() { RaiseError(err::kHeaderInvalid, ctx::kTableHeader, name); };
  int64_t fileSize = FileSize();
  if (ReadAt(0, header_, 32) != 32) invalid();
  version_ = header_[0];
  TxbVersionInfo info = DescribeVersion(version_);
  if (!info.known) invalid();
  headerLength_ = GetLE16(header_ + 8);
  recordLength_ = GetLE16(header_ + 10);
  writeStamp_ = GetLE32(header_ + 16);
  encrypted_ = header_[15] != 0;

  // A header we cannot trust fails the open before anything is allocated
  // from it: its lengths bound every read that follows.
  const int64_t minHeader = info.dbaseLevel7 ? kLevel7HeaderSize + 1
                            : info.vfp       ? 32 + kBacklinkSize + 1
                                             : 33;
  if (recordLength_ == 0 || headerLength_ < minHeader || fileSize < headerLength_) invalid();

  if (version_ == 0x02 || version_ == 0xFB) header_[0] = 0x03;

  if (encrypted_ && readPassword_.empty())
    throw ExbTableEncryption(FormatMessage(Msg(TxbMsg::kNoPasswordForEncryptedFile), {name}), err::kNoPassword);
  if (!encrypted_ && !readPassword_.empty())
    throw ExbTableEncryption(FormatMessage(Msg(TxbMsg::kAPasswordIsIncludedForUnencryptedFile), {name}),
                             err::kPasswordForUnencrypted);

  if (header_[28] & 0x01) {
    indexKind_ = info.productionIndex;
    if (indexKind_ == TxbIndexKind::kMdx) {
      indexPath_ = Companion(name, ".MDX", indexMissing_);
    } else if (indexKind_ == TxbIndexKind::kCdx) {
      indexPath_ = Companion(name, ".CDX", indexMissing_);
    } else {
      indexPath_ = Companion(name, ".MDX", indexMissing_);
      if (indexMissing_) indexPath_ = Companion(name, ".CDX", indexMissing_);
    }
    size_t slash = indexPath_.find_last_of('/');
    indexName_ = slash == std::string::npos ? indexPath_ : indexPath_.substr(slash + 1);
  }

  recNo_ = 0;
  eof_ = false;
  bof_ = true;
  recordCount_ = static_cast<int32_t>(std::min<int64_t>((fileSize - headerLength_) / recordLength_, INT32_MAX));

  // Descriptors.
  if (info.dbaseLevel7) {
    fieldCount_ = (headerLength_ - kLevel7HeaderSize - 1) / kLevel7DescriptorSize;
    std::vector<uint8_t> raw(static_cast<size_t>(fieldCount_) * kLevel7DescriptorSize);
    if (!raw.empty() && ReadAt(kLevel7HeaderSize, raw.data(), static_cast<int64_t>(raw.size())) !=
                            static_cast<int64_t>(raw.size()))
      invalid();
    descriptors_.assign(static_cast<size_t>(fieldCount_) * kDescriptorSize, 0);
    autoIncrement_.clear();
    for (int f = 0; f < fieldCount_; ++f) {
      const uint8_t* s = &raw[f * kLevel7DescriptorSize];
      uint8_t* d = &descriptors_[f * kDescriptorSize];
      std::memcpy(d, s, 10);
      d[10] = 0;
      // O stays O: a double here, where B is a binary memo.
      d[11] = s[32];
      d[16] = s[33];
      d[17] = s[34];
      if (s[32] == '+' && s[33] == 4)
        autoIncrement_.push_back({f + 1, static_cast<int64_t>(kLevel7HeaderSize + f * kLevel7DescriptorSize +
                                                              kLevel7NextAutoIncrement)});
    }
  } else {
    const int64_t area = headerLength_ - 33 - (info.vfp ? static_cast<int64_t>(kBacklinkSize) : 0);
    fieldCount_ = static_cast<int>(area / 32);
    descriptors_.assign(static_cast<size_t>(area > 0 ? area : 0), 0);
    if (area > 0 && ReadAt(32, descriptors_.data(), area) != area) invalid();
    if (encrypted_) Scramble(descriptors_.data(), descriptors_.size(), readPassword_);
    // Some writers leave a 263-byte area after the terminator in non-VFP
    // tables too; a descriptor that starts with the terminator ends the list
    // so that area is not read as fields.
    for (int f = 0; f < fieldCount_; ++f)
      if (descriptors_[static_cast<size_t>(f) * kDescriptorSize] == 0x0D) fieldCount_ = f;
    descriptors_.resize(static_cast<size_t>(fieldCount_) * kDescriptorSize);
    // V stays V: unlike C its value may be shorter than the field, with the
    // length in the last byte (see ComputeOffsets).
  }
  if (info.vfp) {
    backlinkOffset_ = headerLength_ - static_cast<int64_t>(kBacklinkSize);
    backlink_.assign(kBacklinkSize, 0);
    if (ReadAt(backlinkOffset_, backlink_.data(), kBacklinkSize) != static_cast<int64_t>(kBacklinkSize)) invalid();
    containerMember_ = backlink_[0] != 0;
  }
  ComputeOffsets();

  bool hasMemo = info.fixedMemo || (info.vfp && (header_[28] & 0x02));
  // A VFP table with memo fields has its FPT even when a writer left the
  // header flag clear; ignoring it would show every memo as empty.
  for (int f = 1; info.vfp && !hasMemo && f <= fieldCount_; ++f) {
    uint8_t t = Descriptor(f)[11];
    hasMemo = t == 'M' || t == 'G' || t == 'P' || t == 'W';
  }
  if (hasMemo) {
    memoKind_ = info.memoKind;
    memoPath_ = Companion(name, memoKind_ == TxbMemoKind::kFpt ? ".FPT" : ".DBT", memoMissing_);
  }

  // The header's lengths and the descriptors must tell the same story:
  // otherwise every record would be read at the wrong place. Scrambled with
  // the wrong password they cannot; the full open reports that instead.
  if (!encrypted_ && !StructureAddsUp(info)) invalid();

  // Slack on both sides of the record lets the field decoders read whole
  // words around any field.
  recordStore_.assign(kFieldDecodeSlack + static_cast<size_t>(recordLength_) + 1 + kFieldDecodeSlack, ' ');
  record_ = ownRecord_ = recordStore_.data() + kFieldDecodeSlack;
  record_[recordLength_] = 0x1A;
  saved_.assign(static_cast<size_t>(recordLength_) + 1, ' ');
  scratch_.assign(static_cast<size_t>(recordLength_) + 1, 0);
  changeFlags_.assign(static_cast<size_t>(fieldCount_) + 1, 0);
  modified_ = exact_ = autoFlush_ = wholeFileLock_ = false;
  showDeleted_ = true;
  state_ = TxbTableState::kBrowse;
  Notify(TxbNotify::kOpened, 0);
}

bool TxbDbfFile::StructureAddsUp(const TxbVersionInfo& info) {
  // Each field takes room, and together with the deletion flag they fill
  // the record exactly.
  int64_t sum = 1;
  for (int f = 1; f <= fieldCount_; ++f) {
    int length = FullFieldLength(Descriptor(f));
    if (length == 0) return false;
    sum += length;
  }
  if (sum != recordLength_) return false;
  // dBase level 7 keeps its field properties between the terminator and the
  // first record; the other families leave nothing there but the terminator
  // and the zeros some writers pad with (and VFP's backlink at the end). A
  // record's deletion flag there means the header length is off.
  if (info.dbaseLevel7) return true;
  const int64_t from = 32 + static_cast<int64_t>(fieldCount_) * kDescriptorSize;
  const int64_t to = headerLength_ - (info.vfp ? static_cast<int64_t>(kBacklinkSize) : 0);
  if (to < from) return false;
  std::vector<uint8_t> gap(static_cast<size_t>(to - from));
  if (!gap.empty() && ReadAt(from, gap.data(), to - from) != to - from) return false;
  return std::all_of(gap.begin(), gap.end(), [](uint8_t b) { return b == 0x0D || b == 0x00; });
}

void TxbDbfFile::ComputeOffsets() {
  uint32_t offset = 1;
  fieldSlots_.assign(static_cast<size_t>(fieldCount_) + 1, FieldSlot{});
  for (int f = 1; f <= fieldCount_; ++f) {
    uint8_t* d = MutableDescriptor(f);
    PutLE32(d + 12, offset);
    PutLE16(d + 26, static_cast<uint16_t>(f));
    // A C field's decimals byte is the high byte of its 16-bit length.
    FieldSlot& slot = fieldSlots_[static_cast<size_t>(f)];
    slot = {offset, static_cast<uint32_t>(FullFieldLength(d)), static_cast<char>(d[11]), d[11] == 'C' ? uint8_t{0} : d[17]};
    slot.textNumber = (slot.type == 'N' || slot.type == 'F') && slot.length >= 1 && slot.length <= 16;
    slot.numberDot = static_cast<uint16_t>(NumberDotMask(slot.decimals));
    offset += static_cast<uint32_t>(FullFieldLength(d));
  }
  // VFP's _NullFlags bits, in field order: a V or Q field takes a length
  // bit first, then every nullable field (flag 0x02) its null bit.
  nullFlagsField_ = 0;
  if (!IsVfpVersion(version_)) return;
  int16_t bit = 0;
  for (int f = 1; f <= fieldCount_; ++f) {
    const uint8_t* d = Descriptor(f);
    FieldSlot& slot = fieldSlots_[static_cast<size_t>(f)];
    if (d[11] == '0') {
      if (nullFlagsField_ == 0) nullFlagsField_ = f;
      continue;
    }
    if (d[11] == 'V' || d[11] == 'Q') slot.lengthBit = bit++;
    if (d[18] & 0x02) slot.nullBit = bit++;
  }
  // Bits beyond the _NullFlags field (or without one) are never set.
  const int16_t bits = nullFlagsField_ ? static_cast<int16_t>(Slot(nullFlagsField_).length * 8) : int16_t{0};
  for (FieldSlot& slot : fieldSlots_) {
    if (slot.lengthBit >= bits) slot.lengthBit = -1;
    if (slot.nullBit >= bits) slot.nullBit = -1;
  }
}

void TxbDbfFile::CompleteOpen() {
  if (encrypted_) {
    int64_t sum = 1;
    for (int f = 1; f <= fieldCount_; ++f) sum += FullFieldLength(Descriptor(f));
    bool fieldsInside = true;
    for (int f = 1; f <= fieldCount_; ++f)
      if (static_cast<int64_t>(GetLE32(Descriptor(f) + 12)) + FullFieldLength(Descriptor(f)) > recordLength_)
        fieldsInside = false;
    if (sum != recordLength_ || !fieldsInside)
      throw ExbTableEncryption(FormatMessage(Msg(TxbMsg::kInvalidPasswordForEncryptedFile), {FileName()}),
                               err::kInvalidPassword);
  }
  const TxbLocaleSettings& loc = EngineLocale();
  for (int f = 1; f <= fieldCount_; ++f) {
    uint8_t* d = MutableDescriptor(f);
    size_t len = strnlen(reinterpret_cast<const char*>(d), 10);
    // Names with OEM letters (or no letters above ASCII) are read as the
    // program's ANSI text.
    TextClass c = TextClass::kNeutral;
    for (size_t i = 0; i < len && c == TextClass::kNeutral; ++i) {
      TextClass k = ClassifyChar(d[i]);
      if (k == TextClass::kOem || k == TextClass::kAnsi) c = k;
    }
    if (c == TextClass::kOem) {
      std::string name = ConvertCodePage(std::string_view(reinterpret_cast<const char*>(d), len), loc.oemCodePage,
                                         loc.ansiCodePage);
      std::memset(d, 0, 11);
      std::memcpy(d, name.data(), std::min<size_t>(name.size(), 10));
    }
  }
  int cp = CodePageOfLanguageDriver(header_[29]);
  if (cp == 0 && header_[29] == 0) cp = CodePageOfCpgFile();
  if (cp != 0) {
    codePage_ = cp;
    isOem_ = IsOemCodePage(cp);
  } else {
    DetectCodePage();
  }
  std::fill(changeFlags_.begin(), changeFlags_.end(), 0);
}

int TxbDbfFile::CodePageOfCpgFile() const {
  // GIS programs name a table's code page in a one-line text file beside it
  // (t.cpg for t.dbf) and leave the language driver 0. A file that cannot be
  // read or names no page we know leaves the decision to the data.
  bool missing = true;
  const std::string path = Companion(FileName(), ".CPG", missing);
  if (missing) return 0;
  try {
    TxbFile cpg(path, true, false);
    cpg.Open();
    char text[64];
    const int64_t got = cpg.ReadAt(0, text, sizeof text);
    if (got <= 0) return 0;
    std::string_view line(text, static_cast<size_t>(got));
    if (line.size() >= 3 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);  // a byte order mark
    line = line.substr(0, line.find_first_of("\r\n"));
    return CodePageOfName(line);
  } catch (const std::exception&) {
    return 0;
  }
}

int TxbDbfFile::DetectFromRecords(bool strict) {
  // Returns 1 for OEM, 2 for ANSI, 0 undecided.
  auto classOfRecord = [&]() -> TextClass {
    for (int f = 1; f <= fieldCount_; ++f) {
      const uint8_t* d = Descriptor(f);
      if (d[11] != 'C' && d[11] != 'V') continue;
      if (IsVfp() && (d[18] & 0x05)) continue;
      TextClass c = ClassifyText(record_ + GetLE32(d + 12), static_cast<size_t>(FullFieldLength(d)), strict);
      if (c == TextClass::kOem || c == TextClass::kAnsi) return c;
    }
    return TextClass::kNeutral;
  };
  auto readRecord = [&](int32_t n) -> bool {
    if (ReadAt(RecordOffset(n), record_, recordLength_) != recordLength_)
      RaiseError(err::kMessageOnly, ctx::kIndexOpen, "Cannot recognize Code Page");
    if (encrypted_) Scramble(record_, static_cast<size_t>(recordLength_), readPassword_);
    return record_[0] == ' ';
  };
  int32_t start = recordCount_ < 35 ? 1 : (recordCount_ - 32) / 2 + 1;
  int undecided = 0;
  for (int32_t n = start; n <= recordCount_ && undecided < 32; ++n) {
    if (!readRecord(n)) continue;
    TextClass c = classOfRecord();
    if (c == TextClass::kOem) return 1;
    if (c == TextClass::kAnsi) return 2;
    ++undecided;
  }
  if (recordCount_ > 34) {
    for (int32_t n : {recordCount_, int32_t{1}}) {
      if (!readRecord(n)) continue;
      TextClass c = classOfRecord();
      if (c == TextClass::kOem) return 1;
      if (c == TextClass::kAnsi) return 2;
    }
  }
  return 0;
}

void TxbDbfFile::DetectCodePage() {
  const TxbLocaleSettings& loc = EngineLocale();
  int decision = DetectFromRecords(true);
  if (decision == 0) decision = DetectFromRecords(false);
  std::fill_n(record_, recordLength_, ' ');
  if (decision == 0) decision = IsVfp() ? 2 : 1;
  codePage_ = decision == 1 ? loc.oemCodePage : loc.ansiCodePage;
  isOem_ = decision == 1;
}

void TxbDbfFile::ReopenReplaced(const std::string& password) {
  memo_.reset();
  DropReadAhead();
  headerDirty_ = false;
  Close();
  readPassword_ = writePassword_ = password;
  Open();
  ReadStructure();
  CompleteOpen();
}

void TxbDbfFile::ReReadHeader() {
  if (!IsShared()) return;
  uint8_t image[32];
  if (ReadAt(0, image, 32) != 32) RaiseError(err::kHeaderInvalid, ctx::kTableHeader, FileName());
  uint8_t flags = header_[28];
  std::memcpy(header_, image, 32);
  header_[28] = flags;  // flags belong to this handle until it writes them
  if (header_[0] == 0x02 || header_[0] == 0xFB) header_[0] = 0x03;
  int64_t size = FileSize();
  const int32_t countWas = recordCount_;
  recordCount_ = size > headerLength_
                     ? static_cast<int32_t>(std::min<int64_t>((size - headerLength_) / recordLength_, INT32_MAX))
                     : 0;
  writeStamp_ = GetLE32(header_ + 16);
  if (recordCount_ != countWas) TellObservers(TxbTableChange::kCountChanged, recordCount_);
}

TxbDbfFile::UndoPoint TxbDbfFile::MarkUndoPoint() {
  KeepOwnRecord();
  UndoPoint p;
  p.header.assign(header_, header_ + sizeof header_);
  p.record.assign(record_, record_ + recordLength_);
  p.saved = saved_;
  p.changeFlags = changeFlags_;
  p.recordCount = recordCount_;
  p.recNo = recNo_;
  p.writeStamp = writeStamp_;
  p.headerDirty = headerDirty_;
  p.modified = modified_;
  p.eof = eof_;
  p.bof = bof_;
  return p;
}

void TxbDbfFile::ReturnToUndoPoint(const UndoPoint& p) {
  DropReadAhead();
  memo_.reset();
  std::memcpy(header_, p.header.data(), sizeof header_);
  std::memcpy(record_, p.record.data(), static_cast<size_t>(recordLength_));
  saved_ = p.saved;
  changeFlags_ = p.changeFlags;
  recordCount_ = p.recordCount;
  recNo_ = p.recNo;
  writeStamp_ = p.writeStamp;
  headerDirty_ = p.headerDirty;
  modified_ = p.modified;
  eof_ = p.eof;
  bof_ = p.bof;
}

void TxbDbfFile::WriteHeader() {
  if (!IsWritable() || !headerDirty_ || wholeFileLock_) return;
  uint32_t stamp = CurrentWriteStamp();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Year as years since 1900 (2026 -> 126): what the format's readers
  // decode; a plain "year mod 100" would read back as 1926.
  header_[1] = static_cast<uint8_t>(local.tm_year);
  header_[2] = static_cast<uint8_t>(local.tm_mon + 1);
  header_[3] = static_cast<uint8_t>(local.tm_mday);
  PutLE32(header_ + 4, static_cast<uint32_t>(recordCount_));
  if (!IsVfp()) {
    PutLE32(header_ + 16, stamp);
    header_[15] = encrypted_ ? 1 : 0;
    PutLE32(header_ + 20, 0);
    writeStamp_ = stamp;
  } else if (!backlink_.empty()) {
    WriteAt(backlinkOffset_, backlink_.data(), static_cast<int64_t>(backlink_.size()));
  }
  WriteAt(0, header_, 32);
  headerDirty_ = false;
}

void TxbDbfFile::MoveTo(int32_t n) {
  if (recordCount_ == 0) ReReadHeader();
  if (recordCount_ == 0) {
    eof_ = bof_ = true;
    return;
  }
  if (n == 0) return;
  eof_ = bof_ = false;
  int32_t target;
  switch (n) {
    case kGoCurrent: target = recNo_; break;
    case kGoLast: target = recordCount_; break;
    case kGoFirst: target = 1; break;
    case kGoPrior:
      if (recNo_ <= 1) {
        bof_ = true;
        return;
      }
      target = recNo_ - 1;
      break;
    case kGoNext: target = recNo_ + 1; break;
    default:
      if (n < 0) RaiseError(err::kBeyondEof, ctx::kRecordRead, FileName());
      target = n;
  }
  if (target <= 0) RaiseError(err::kBeyondEof, ctx::kRecordRead, FileName());
  if (target > recordCount_) {
    ReReadHeader();
    if (target > recordCount_) {
      if (target > recordCount_ + 1) RaiseError(err::kBeyondEof, ctx::kRecordRead, FileName());
      eof_ = true;
      return;
    }
  }
  Notify(TxbNotify::kBeforeRead, target);
  if (!ReadRecordBytes(target)) RaiseError(err::kBeyondEof, ctx::kRecordRead, FileName());
  if (encrypted_) Scramble(record_, static_cast<size_t>(recordLength_), readPassword_);
  recNo_ = target;
  Notify(TxbNotify::kAfterRead, target);
  // The saved copy serves writes (old index keys, changed fields); a
  // read-only table never writes, so its saved copy is the record itself.
  if (IsWritable() && !scanInPlace_) std::memcpy(saved_.data(), record_, static_cast<size_t>(recordLength_));
}

void TxbDbfFile::SetScanInPlace(bool on) {
  if (on == scanInPlace_) return;
  scanInPlace_ = on;
  if (on) return;
  KeepOwnRecord();
  if (IsWritable() && record_) std::memcpy(saved_.data(), record_, static_cast<size_t>(recordLength_));
}

void TxbDbfFile::SetReadAhead(bool on) {
  readAheadOn_ = on;
  DropReadAhead();
  if (!on) std::vector<uint8_t>().swap(readAhead_);
}

bool TxbDbfFile::Close() {
  prefetcher_.reset();  // its thread reads this descriptor
  return TxbFile::Close();
}

void TxbDbfFile::DropReadAhead() {
  KeepOwnRecord();
  raCount_ = 0;
  prefetcher_.reset();
}

void TxbDbfFile::KeepOwnRecord() {
  if (record_ == ownRecord_) return;
  std::memcpy(ownRecord_, record_, static_cast<size_t>(recordLength_));
  record_ = ownRecord_;
}

bool TxbDbfFile::ReadRecordBytes(int32_t n) {
  const size_t len = static_cast<size_t>(recordLength_);
  if (!readAheadOn_) return ReadAt(RecordOffset(n), record_, recordLength_) == recordLength_;
  if (n < raFirst_ || n >= raFirst_ + raCount_) {
    // The record may still point into the block that is about to be refilled.
    record_ = ownRecord_;
    const int32_t perBlock = std::max<int32_t>(1, kReadAheadBytes / recordLength_);
    // A step back from the block (a backward scan) reads the block that
    // ends at n, not one that starts there and is read again at every step.
    int32_t first = n;
    if (raCount_ > 0 && n < raFirst_ && n >= raFirst_ - perBlock) first = std::max<int32_t>(1, n - perBlock + 1);
    const int32_t want = std::min<int32_t>(perBlock, recordCount_ - first + 1);
    if (want <= 0) return false;
    const int64_t bytes = static_cast<int64_t>(want) * recordLength_;
    int64_t got = -1;
    if (prefetcher_ && first == raFirst_ + raCount_)
      got = prefetcher_->Take(RecordOffset(first), static_cast<size_t>(bytes), readAhead_);
    if (got < 0) {
      // Slack on both sides, as around the record buffer.
      readAhead_.resize(kFieldDecodeSlack + static_cast<size_t>(bytes) + kFieldDecodeSlack);
      got = ReadAt(RecordOffset(first), readAhead_.data() + kFieldDecodeSlack, bytes);
    }
    raFirst_ = first;
    raCount_ = static_cast<int32_t>(got / recordLength_);
    // A forward scan of a read-only table (or a read-only pass over a
    // writable one) will want the next block next.
    const int32_t next = raFirst_ + raCount_;
    if ((!IsWritable() || scanInPlace_) && raCount_ == want && first == n && next <= recordCount_) {
      if (!prefetcher_) {
        try {
          prefetcher_ = std::make_unique<Prefetcher>(Handle());
        } catch (const std::system_error&) {
          // No thread to be had: the scan reads every block itself.
        }
      }
      const int32_t nextWant = std::min<int32_t>(perBlock, recordCount_ - next + 1);
      if (prefetcher_) prefetcher_->Start(RecordOffset(next), static_cast<size_t>(nextWant) * len);
    }
    if (n - raFirst_ >= raCount_) return false;
  }
  uint8_t* inBlock = readAhead_.data() + kFieldDecodeSlack + static_cast<size_t>(n - raFirst_) * len;
  // A read-only handle of a plain table reads the record where it lies in
  // the block; the first mutable access to the record copies it out (see
  // RecordBuffer()). Anything else works on its own copy: decryption
  // changes the bytes, and writes need them in the record buffer.
  if ((!IsWritable() || scanInPlace_) && !encrypted_) {
    record_ = inBlock;
  } else {
    std::memcpy(record_, inBlock, len);
  }
  return true;
}

void TxbDbfFile::WriteRecordBytes(int32_t n, bool withEofMarker) {
  DropReadAhead();
  const uint8_t* src = record_;
  if (encrypted_) {
    std::memcpy(scratch_.data(), record_, static_cast<size_t>(recordLength_));
    Scramble(scratch_.data(), static_cast<size_t>(recordLength_), writePassword_);
    scratch_[recordLength_] = 0x1A;
    src = scratch_.data();
  }
  WriteAt(RecordOffset(n), src, recordLength_ + (withEofMarker ? 1 : 0));
}

void TxbDbfFile::AppendRecord() {
  // Appending without the append lock could overwrite another process's
  // new record, so a refused lock is retried and then reported.
  if (!RetryLock(kAppendLockAttempts, kAppendLockPause, [this] { return LockAppend(); })) RaiseError(err::kLockViolation, ctx::kWrite, FileName());
  try {
    AssignAutoIncrement();
    Notify(TxbNotify::kBeforeWrite, 0);
    modified_ = true;
    headerDirty_ = true;
    ReReadHeader();
    record_[0] = ' ';
    int32_t n = recordCount_ + 1;
    WriteRecordBytes(n, true);
    recordCount_ = n;
    recNo_ = n;
    WriteHeader();
  } catch (...) {
    UnlockFile();
    throw;
  }
  UnlockFile();
  eof_ = bof_ = false;
  Notify(TxbNotify::kAfterWrite, 0);
  if (autoFlush_) Flush();
  std::memcpy(saved_.data(), record_, static_cast<size_t>(recordLength_));
  TellObservers(TxbTableChange::kRecordAppended, recNo_);
}

void TxbDbfFile::AssignAutoIncrement() {
  // Read from the file, not from memory, and advanced under the append lock:
  // appenders in other processes must never hand out the same value. A
  // failed append after this leaves a gap in the sequence, never a repeat.
  for (const auto& [field, at] : autoIncrement_) {
    uint8_t next[4];
    if (ReadAt(at, next, 4) != 4) RaiseError(err::kHeaderInvalid, ctx::kTableHeader, FileName());
    const uint32_t value = GetLE32(next);
    PutBE32(RecordBuffer() + Slot(field).offset, value ^ 0x80000000u);  // the field's sortable integer form
    changeFlags_[static_cast<size_t>(field)] = 1;
    PutLE32(next, value + 1);
    WriteAt(at, next, 4);
  }
}

void TxbDbfFile::WriteRecord(int32_t n) {
  Notify(TxbNotify::kBeforeWrite, n);
  if (n <= 0 || n > recordCount_) {
    AppendRecord();
    return;
  }
  // The deletion mark as this handle last saw the record, to tell a delete
  // or recall from any other write.
  const uint8_t markWas = n == recNo_ && IsWritable() ? saved_[0] : record_[0];
  headerDirty_ = true;
  WriteRecordBytes(n, false);
  recNo_ = n;
  ReReadHeader();
  WriteHeader();
  Notify(TxbNotify::kAfterWrite, n);
  if (autoFlush_) Flush();
  std::memcpy(saved_.data(), record_, static_cast<size_t>(recordLength_));
  TellObservers(markWas == record_[0] ? TxbTableChange::kRecordWritten
                : record_[0] == '*'   ? TxbTableChange::kRecordDeleted
                                      : TxbTableChange::kRecordRecalled,
                n);
}

void TxbDbfFile::AddObserver(TxbTableObserver* observer) {
  if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
    observers_.push_back(observer);
}

void TxbDbfFile::RemoveObserver(TxbTableObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void TxbDbfFile::TellObservers(TxbTableChange what, int32_t record) {
  if (observers_.empty()) return;
  const std::vector<TxbTableObserver*> round = observers_;
  for (TxbTableObserver* o : round)
    if (std::find(observers_.begin(), observers_.end(), o) != observers_.end()) o->TableChanged(what, record);
}

bool TxbDbfFile::TableLock(int64_t offset, int64_t length) {
  if (wholeFileLock_) {
    IncrementLockCount();
    return true;
  }
  return Lock(offset, length);
}

bool TxbDbfFile::LockAppend() { return TableLock(lockConstants_.appendBase, 1); }

bool TxbDbfFile::LockFile() {
  if (wholeFileLock_) {
    IncrementLockCount();
    return true;
  }
  if (!Lock(lockConstants_.fileBase, lockConstants_.fileLength)) return false;
  wholeFileLock_ = true;
  ReReadHeader();
  return true;
}

bool TxbDbfFile::LockAll() {
  if (wholeFileLock_) {
    IncrementLockCount();
    return true;
  }
  if (!Lock(0, kWholeFile)) return false;
  wholeFileLock_ = true;
  ReReadHeader();
  return true;
}

bool TxbDbfFile::UnlockFile() {
  bool ok = Unlock();
  if (wholeFileLock_ && LockCount() == 0) {
    wholeFileLock_ = false;
    WriteHeader();
  }
  return ok;
}

bool TxbDbfFile::LockRecord(int32_t r) {
  if (!lockConstants_.valid) {
    SetLastError(err::kLockViolation);
    return false;
  }
  const TxbLockConstants& c = lockConstants_;
  int64_t offset;
  switch (lockScheme_) {
    case TxbLockProtocol::DB4Lock: offset = c.appendBase - r - 1; break;
    case TxbLockProtocol::ClipLock: offset = c.appendBase + r; break;
    default:
      offset = UsesIndexLockOffsets() ? c.appendBase - r
                                      : c.fileBase + headerLength_ + static_cast<int64_t>(recordLength_) * (r - 1);
  }
  return TableLock(offset, 1);
}

void TxbDbfFile::SetLockScheme(TxbLockProtocol scheme) {
  lockConstants_ = LockConstantsFor(static_cast<uint8_t>(scheme), lockConstants_);
  if (static_cast<uint8_t>(scheme) <= 3) lockScheme_ = scheme;
  if (memo_) memo_->SetLockSchemeFrom(*this);
}

void TxbDbfFile::Flush() {
  if (memoKind_ != TxbMemoKind::kNone && !memoMissing_) {
    if (TxbMemo* memo = GetMemo()) memo->Flush();
  }
  WriteHeader();
  TxbFile::Flush();
  Notify(TxbNotify::kAfterFlush, recNo_);
}

bool TxbDbfFile::Rename(const std::string& newName) {
  std::string target = AddDefaultExtension(newName, CompanionExt(FileName(), ".DBF"));
  bool ok = TxbFile::Rename(target);
  if (!ok) return false;
  if (memoKind_ != TxbMemoKind::kNone) {
    std::string memoTarget =
        ChangeExtension(FileName(), CompanionExt(FileName(), memoKind_ == TxbMemoKind::kFpt ? ".FPT" : ".DBT"));
    if (memo_) {
      memo_->RenameMemo(memoTarget);
      memoPath_ = memo_->FileName();
    } else if (!memoMissing_ && ::rename(memoPath_.c_str(), memoTarget.c_str()) == 0) {
      memoPath_ = memoTarget;
    }
  }
  return true;
}

std::vector<std::pair<std::string, std::string>> TxbDbfFile::RenameMoves(const std::string& newName) const {
  const std::string target = AbsoluteName(AddDefaultExtension(newName, CompanionExt(FileName(), ".DBF")));
  std::vector<std::pair<std::string, std::string>> moves{{FileName(), target}};
  if (memoKind_ != TxbMemoKind::kNone && !memoMissing_)
    moves.emplace_back(memoPath_, ChangeExtension(target, CompanionExt(target, memoKind_ == TxbMemoKind::kFpt
                                                                                   ? ".FPT"
                                                                                   : ".DBT")));
  return moves;
}

void TxbDbfFile::FollowRename(const std::string& newPath, const std::string& password) {
  Close();
  set_file_name(newPath);
  ReopenReplaced(password);
}

TxbMemo* TxbDbfFile::GetMemo() {
  if (!memo_ && memoKind_ != TxbMemoKind::kNone) memo_ = CreateMemoFor(*this);
  return memo_.get();
}

void TxbDbfFile::ReadMemoHeaderArea(uint8_t* buffer480) {
  TxbMemo* memo = GetMemo();
  if (!memo) RaiseError(err::kFileNotFound, ctx::kMemoOpen, memoPath_);
  std::memset(buffer480, 0, 480);
  memo->ReadAt(32, buffer480, 480);
}

void TxbDbfFile::WriteMemoHeaderArea(const uint8_t* buffer480) {
  TxbMemo* memo = GetMemo();
  if (!memo) RaiseError(err::kFileNotFound, ctx::kMemoOpen, memoPath_);
  memo->WriteAt(32, buffer480, 480);
}

void TxbDbfFile::SetLanguageDriver(uint8_t id) {
  if (id == header_[29]) return;
  header_[29] = id;
  headerDirty_ = true;
  WriteHeader();
  Flush();
  int cp = CodePageOfLanguageDriver(id);
  if (cp) codePage_ = cp;
  isOem_ = IsOemCodePage(cp);
}

void TxbDbfFile::SetCodePage(int codePage) { SetLanguageDriver(LanguageDriverFor(version_, codePage)); }

void TxbDbfFile::SetTableCodePage(int codePage) {
  if (codePage == codePage_) return;
  codePage_ = codePage;
  isOem_ = IsOemCodePage(codePage);
}

void TxbDbfFile::SetIndexKindFor(const std::string& fileName) {
  if (IsVfp()) {
    indexKind_ = TxbIndexKind::kCdx;
  } else if (IsDbase4Family()) {
    indexKind_ = TxbIndexKind::kMdx;
  } else if (fileName.empty()) {
    indexKind_ = IsFoxFamily() ? TxbIndexKind::kCdx : TxbIndexKind::kNone;
  } else {
    size_t dot = fileName.find_last_of('.');
    std::string ext = dot == std::string::npos ? "" : AnsiUpperText(fileName.substr(dot));
    indexKind_ = ext == ".CDX"   ? TxbIndexKind::kCdx
                 : ext == ".MDX" ? TxbIndexKind::kMdx
                 : ext == ".IDX" ? TxbIndexKind::kIdx
                 : ext == ".NDX" ? TxbIndexKind::kNdx
                 : ext == ".NTX" ? TxbIndexKind::kNtx
                                 : TxbIndexKind::kOther;
  }
}

void TxbDbfFile::SetProductionIndexFlag(bool on) {
  if (((header_[28] & 0x01) != 0) == on) return;
  header_[28] = static_cast<uint8_t>(on ? header_[28] | 0x01 : header_[28] & ~0x01);
  headerDirty_ = true;
  WriteHeader();
}

void TxbDbfFile::RenameField(int fieldNumber, const std::string& newName) {
  if (fieldNumber < 1 || fieldNumber > fieldCount_ || newName.empty())
    RaiseError(err::kMessageOnly, ctx::kFieldType, " RenameField() : incorrect parameter.");
  uint8_t* d = MutableDescriptor(fieldNumber);
  std::memset(d, 0, 11);
  std::memcpy(d, newName.data(), std::min<size_t>(10, newName.size()));
}

void TxbDbfFile::WriteFieldDefinitions() {
  if (IsDbaseLevel7Version(version_))
    RaiseError(err::kMessageOnly, ctx::kFieldType, " WriteFieldDefinitions() : Visual dBase not supported.");
  std::vector<uint8_t> area(descriptors_);
  if (encrypted_) Scramble(area.data(), area.size(), writePassword_);
  WriteAt(32, area.data(), static_cast<int64_t>(area.size()));
}

uint8_t ReadVersionByte(const std::string& fileName) {
  try {
    TxbFile f(fileName, true, false);
    f.Open();
    uint8_t b = 0;
    if (f.ReadAt(0, &b, 1) != 1) return 0;
    return b;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace kelmora
