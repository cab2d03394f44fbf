#include "engine/table/memo_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/file/byte_order.h"
#include "engine/file/errors.h"
#include "engine/file/lock_retry.h"
#include "engine/file/messages.h"
#include "engine/table/dbf_file.h"
#include "engine/table/dbf_version.h"
#include "engine/values/locale.h"
#include "engine/values/text_helpers.h"

namespace kelmora {

// dBase III DBT, blocks of 512 bytes, integers little-endian.
//   OFFSET  SIZE  FIELD
//      0      4   next free block (where the next new memo is appended)
//      8      8   table name, upper-case, NUL-padded
//   block b: the text, then 0x1A 0x1A. Encrypted tables: 4-byte length first.
//
// dBase IV DBT, integers little-endian.
//      0      4   first free block: head of the free chain
//      8      8   table name
//     18      1   2          19   1   1
//     20      4   block size
//   memo block: FF FF, 08 00, 4-byte length including these 8 bytes, text.
//   free run:   4-byte link to the next run, 4-byte run length in blocks.
//   The chain ends at a link at or past the end of the file.
//
// FoxPro FPT, integers big-endian.
//      0      4   next free block
//      6      2   block size
//   memo block: 4-byte type (0 picture, 1 text), 4-byte text length, text.

namespace {

constexpr uint32_t kDbaseIIIBlockSize = 512;
constexpr uint32_t kMemoHeaderSize = 8;
constexpr uint32_t kMinDbase4BlockSize = 24;      // the header must fit block 0
constexpr uint32_t kMaxDbase4BlockSize = 1 << 16;
constexpr int64_t kFirstScan = 4 * 1024;
constexpr int64_t kScanChunk = 64 * 1024;

uint32_t CeilDiv(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

class UnlockGuard {
 public:
  explicit UnlockGuard(TxbFile* f) : f_(f) {}
  ~UnlockGuard() {
    if (f_) f_->Unlock();
  }
  UnlockGuard(const UnlockGuard&) = delete;
  UnlockGuard& operator=(const UnlockGuard&) = delete;

 private:
  TxbFile* f_;
};

bool IsDbaseIII(uint8_t version) { return !IsFoxFamilyVersion(version) && version == 0x83; }

}  // namespace

// ---------------------------------------------------------------- TxbMemo

TxbMemo::TxbMemo(TxbDbfFile* table, const std::string& path, uint8_t version, bool shared, bool writable,
                 const std::string& password)
    : TxbFile(path, shared, writable), table_(table), version_(version) {
  lockConstants_ = LockConstantsFor(0);
  SetPasswords(password, password);
  if (!Existed()) RaiseError(err::kFileNotFound, ctx::kMemoOpen, FileName());
  Open();
}

TxbMemo::~TxbMemo() = default;

void TxbMemo::RaiseError(int code, int context, const std::string& message) {
  if (table_) table_->RaiseError(code, context, message);
  TxbFile::RaiseError(code, context, message);
}

void TxbMemo::SetPasswords(const std::string& readPassword, const std::string& writePassword) {
  readPassword_ = readPassword;
  writePassword_ = writePassword;
  scrambled_ = !readPassword.empty() || !writePassword.empty();
}

void TxbMemo::SetLockRetry(int attempts, std::chrono::milliseconds pause) {
  lockAttempts_ = std::max(1, attempts);
  lockPause_ = pause;
}

void TxbMemo::SetLockScheme(TxbLockProtocol scheme) {
  lockConstants_ = LockConstantsFor(static_cast<uint8_t>(scheme), lockConstants_);
  if (static_cast<uint8_t>(scheme) <= 3) lockScheme_ = scheme;
}

void TxbMemo::SetLockSchemeFrom(const TxbDbfFile& table) {
  lockScheme_ = table.LockScheme();
  lockConstants_ = table.LockConstants();
}

bool TxbMemo::RenameMemo(const std::string& newName) {
  if (!Rename(newName)) return false;
  WriteTableName(newName);
  return true;
}

void TxbMemo::WriteTableName(const std::string& memoPath) {
  if (IsFoxFamilyVersion(version_) || !IsWritable()) return;
  uint8_t name[9] = {};
  std::string base = AnsiUpperText(NameWithoutExtension(memoPath));
  std::memcpy(name, base.data(), std::min<size_t>(8, base.size()));
  WriteAt(8, name, 9);
}

std::string TxbMemo::Label(std::string_view what) const {
  return what.empty() ? FileName() : std::string(what);
}

void TxbMemo::Corrupt(std::string_view what, int context) {
  const std::string message = FormatMessage(Msg(TxbMsg::kMemoRecordIsBadIn), {Label(what)});
  RaiseError(err::kMemoFormat, context, message);
  RaiseEngineError(err::kMemoFormat, context, message);  // should an override return
}

void TxbMemo::CheckBlockSize(std::string_view what) {
  if (blockSize_ == 0) Corrupt(what);
}

uint32_t TxbMemo::FirstBlockAfterHeader() const { return CeilDiv(512, blockSize_); }

void TxbMemo::PutHeaderWord(uint8_t* p, uint32_t v) const { PutLE32(p, v); }
uint32_t TxbMemo::GetHeaderWord(const uint8_t* p) const { return GetLE32(p); }

void TxbMemo::WriteHeaderWord(uint32_t value) {
  uint8_t word[4];
  PutHeaderWord(word, value);
  WriteAt(0, word, 4);
}

uint32_t TxbMemo::EndBlock() const {
  int64_t size = fileSize_;
  // dBase III: a lone end-of-file marker after the last whole block (a new
  // file, or the second terminator byte of an unpadded memo) holds no text.
  if (IsDbaseIII(version_) && size % blockSize_ == 1) --size;
  uint64_t end = (static_cast<uint64_t>(size) + blockSize_ - 1) / blockSize_;
  return static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(end, FirstBlockAfterHeader()), UINT32_MAX));
}

uint32_t TxbMemo::AppendBlock(uint32_t needed, std::string_view what) {
  // New memos go after everything the file holds, even when the header's
  // pointer lags behind (a stale pointer would overwrite live memos) or
  // points far beyond the end (nothing lies there to protect).
  uint64_t block = EndBlock();
  if (block + needed > UINT32_MAX) Corrupt(what);
  WriteHeaderWord(static_cast<uint32_t>(block + needed));
  return static_cast<uint32_t>(block);
}

uint32_t TxbMemo::LengthAt(uint32_t block, std::string_view what, std::string* text, size_t maxText) {
  const int64_t offset = static_cast<int64_t>(block) * blockSize_;
  if (block < 1 || offset >= fileSize_) Corrupt(what);
  // A plain dBase III memo has no block header: the scan's reads are the only ones.
  if (headerSize_ == 0 && !scrambled_) return ScanToTerminator(offset, fileSize_, what, text, maxText);
  std::memset(work_, 0, sizeof work_);
  ReadAt(offset, work_, std::min<int64_t>(sizeof work_, fileSize_ - offset));
  if (scrambled_ && IsDbaseIII(version_)) {
    uint64_t len = GetLE32(work_);
    if (offset + 4 + static_cast<int64_t>(len) > fileSize_) Corrupt(what);
    return static_cast<uint32_t>(len + 4);
  }
  uint32_t len = BlockLength(block, what);
  if (len == 0 && headerSize_ == 0) return ScanToTerminator(offset, fileSize_, what, text, maxText);
  if (len < headerSize_ || offset + static_cast<int64_t>(len) > fileSize_) Corrupt(what);
  return len;
}

uint32_t TxbMemo::ScanToTerminator(int64_t offset, int64_t fileEnd, std::string_view what, std::string* text,
                                   size_t maxText) {
  // dBase III: the text runs to the first 0x1A; the file's end bounds the
  // scan. Most memos are a few blocks long, so the first read is small and
  // later ones grow; whoever wants the text gets it from these same reads.
  // fileEnd INT64_MAX: the size was not asked, a short read tells the end.
  const bool endByReads = fileEnd == INT64_MAX;
  int64_t pos = offset;
  int64_t chunk = kFirstScan;
  while (pos < fileEnd) {
    const int64_t n = std::min(chunk, fileEnd - pos);
    if (scan_.size() < static_cast<size_t>(n)) scan_.resize(static_cast<size_t>(n));
    const int64_t got = ReadAt(pos, scan_.data(), n);
    if (got <= 0) {
      if (endByReads && pos > offset) break;  // the text ran to the end of the file
      Corrupt(what);  // a block past the end, or a file that shrank under us
    }
    const auto end = scan_.begin() + got;
    const auto hit = std::find(scan_.begin(), end, uint8_t{0x1A});
    if (text && text->size() < maxText) {
      const size_t take = std::min<size_t>(static_cast<size_t>(hit - scan_.begin()), maxText - text->size());
      text->append(reinterpret_cast<const char*>(scan_.data()), take);
    }
    pos += hit - scan_.begin();
    if (hit != end || got < n) break;
    chunk = std::min(chunk * 2, kScanChunk);
  }
  if (pos - offset > UINT32_MAX) Corrupt(what);
  return static_cast<uint32_t>(pos - offset);
}

uint32_t TxbMemo::MemoLength(uint32_t block, std::string_view what) {
  if (block == 0) return 0;
  CheckBlockSize(what);
  fileSize_ = FileSize();
  uint32_t len = LengthAt(block, what);
  return len - headerSize_ - (scrambled_ && IsDbaseIII(version_) ? 4 : 0);
}

std::string TxbMemo::Read(uint32_t block, size_t maxSize, std::string_view what) {
  currentBlock_ = block;
  blockCount_ = 0;
  if (block == 0 || maxSize == 0) return {};
  CheckBlockSize(what);
  std::string text;
  if (headerSize_ == 0 && !scrambled_) {
    // A plain dBase III memo: its reads find the end of the text and of the
    // file, no size needs asking (and the size kept for writes stays).
    const uint32_t stored = ScanToTerminator(static_cast<int64_t>(block) * blockSize_, INT64_MAX, what, &text, maxSize);
    blockCount_ = CeilDiv(stored + TerminatorSize(), blockSize_);
    return text;
  }
  fileSize_ = FileSize();
  const uint32_t stored = LengthAt(block, what, &text, maxSize);
  const uint32_t prefix = headerSize_ + (scrambled_ && IsDbaseIII(version_) ? 4 : 0);
  const size_t n = std::min<size_t>(maxSize, stored - prefix);
  if (text.size() != n) {
    // The length came from a block header: one read of the text.
    text.assign(n, '\0');
    int64_t got = ReadAt(static_cast<int64_t>(block) * blockSize_ + prefix, text.data(), static_cast<int64_t>(n));
    if (got != static_cast<int64_t>(n)) Corrupt(what);
  }
  if (scrambled_) TxbDbfFile::Scramble(reinterpret_cast<uint8_t*>(text.data()), text.size(), readPassword_);
  blockCount_ = CeilDiv(stored + TerminatorSize(), blockSize_);
  return text;
}

bool TxbMemo::LockMemo() {
  if (!lockConstants_.valid) {
    SetLastError(err::kLockViolation);
    return false;
  }
  TxbRegion region = MemoLockRegion(lockScheme_, lockConstants_);
  return RetryLock(lockAttempts_, lockPause_, [&] { return Lock(region.offset, region.length); });
}

uint32_t TxbMemo::Write(uint32_t oldBlock, std::string_view data, bool binary, std::string_view what) {
  if (data.empty() && oldBlock == 0) return 0;
  CheckBlockSize(what);
  const uint32_t prefix = headerSize_ + (scrambled_ && IsDbaseIII(version_) ? 4 : 0);
  if (data.size() > UINT32_MAX - prefix - TerminatorSize() - blockSize_)
    RaiseError(err::kMemoFormat, ctx::kWrite, Label(what));

  if (IsShared()) {
    if (!LockMemo()) {
      int code = LastError() ? LastError() : err::kLockViolation;
      RaiseError(code, ctx::kMemoLockTimeout, FileName());
    }
  }
  const bool keepLock = IsShared() && TxbUndoScope::Open();
  if (keepLock) ++changeLocks_;
  UnlockGuard unlock(IsShared() && !keepLock ? this : nullptr);

  fileSize_ = FileSize();
  try {
    return WriteLocked(oldBlock, data, binary, what);
  } catch (...) {
    ForgetFreeSpace();
    throw;
  }
}

uint32_t TxbMemo::WriteLocked(uint32_t oldBlock, std::string_view data, bool binary, std::string_view what) {
  const uint32_t prefix = headerSize_ + (scrambled_ && IsDbaseIII(version_) ? 4 : 0);
  const uint32_t oldLength = oldBlock ? LengthAt(oldBlock, what) : 0;
  oldBlockCount_ = CeilDiv(oldLength, blockSize_);
  currentBlock_ = oldBlock;
  if (data.empty()) {
    // The field will hold no block: give the old one back where the format
    // keeps free space, instead of writing an empty memo.
    FreeBlocks(oldBlock, what);
    currentBlock_ = 0;
    blockCount_ = 0;
    return 0;
  }

  const uint32_t size = static_cast<uint32_t>(data.size());
  Allocate(size, what);

  const uint32_t terminator = TerminatorSize();
  const uint64_t used = static_cast<uint64_t>(prefix) + size + terminator;
  blockCount_ = CeilDiv(used, blockSize_);
  std::vector<uint8_t> image(static_cast<size_t>(blockCount_) * blockSize_, 0);
  if (headerSize_ > 0) {
    FillBlockHeader(image.data(), size, binary);
  } else if (prefix == 4) {
    PutLE32(image.data(), size);
  }
  std::memcpy(image.data() + prefix, data.data(), size);
  if (scrambled_) TxbDbfFile::Scramble(image.data() + prefix, size, writePassword_);
  for (uint32_t i = 0; i < terminator; ++i) image[prefix + size + i] = 0x1A;
  WriteAt(static_cast<int64_t>(currentBlock_) * blockSize_, image.data(), static_cast<int64_t>(image.size()));
  return currentBlock_;
}

void TxbMemo::Allocate(uint32_t size, std::string_view what) {
  const uint32_t prefix = headerSize_ + (scrambled_ && IsDbaseIII(version_) ? 4 : 0);
  const uint32_t needed = CeilDiv(static_cast<uint64_t>(prefix) + size + TerminatorSize(), blockSize_);
  // A memo that outgrows its blocks moves to the end; the old blocks stay
  // behind unreferenced (these formats keep no free list).
  if (currentBlock_ == 0 || oldBlockCount_ < needed) currentBlock_ = AppendBlock(needed, what);
  FillBlockHeader(work_, size, false);
}

void TxbMemo::CheckHeaderForWrites() {
  CheckBlockSize({});
  fileSize_ = FileSize();
  const bool dbase4 = !IsFoxFamilyVersion(version_) && !IsDbaseIII(version_);
  // dBase IV keeps its header in block 0; the others give it 512 bytes.
  const int64_t header = dbase4 ? kMinDbase4BlockSize : 512;
  if (fileSize_ < header) Corrupt({}, ctx::kMemoOpen);
  uint8_t word[4];
  if (ReadAt(0, word, 4) != 4) Corrupt({}, ctx::kMemoOpen);
  // dBase IV's word heads the free chain, which is checked link by link
  // before each allocation.
  if (!dbase4 && GetHeaderWord(word) < FirstBlockAfterHeader()) Corrupt({}, ctx::kMemoOpen);
}

bool TxbMemo::BlockInside(uint32_t block) const {
  return block < EndBlock() && static_cast<int64_t>(block) * blockSize_ < fileSize_;
}

void TxbMemo::ReleaseChangeLocks() {
  for (; changeLocks_ > 0; --changeLocks_) Unlock();
}

void TxbMemo::Reset() {
  CheckBlockSize({});
  const bool dbase4 = !IsFoxFamilyVersion(version_) && !IsDbaseIII(version_);
  const int64_t keep = dbase4 ? blockSize_ : 512;
  std::vector<uint8_t> header(static_cast<size_t>(keep), 0);
  ReadAt(0, header.data(), keep);
  PutHeaderWord(header.data(), dbase4 ? 1 : FirstBlockAfterHeader());
  ForgetFreeSpace();
  WriteAt(0, header.data(), keep);
  Truncate(keep);
  currentBlock_ = blockCount_ = 0;
}

// --------------------------------------------------------------- TxbMemo4

TxbMemo4::TxbMemo4(TxbDbfFile* table, const std::string& path, uint8_t version, bool shared, bool writable,
                   const std::string& password)
    : TxbMemo(table, path, version, shared, writable, password) {
  uint8_t header[24] = {};
  int64_t size = FileSize();
  ReadAt(0, header, std::min<int64_t>(24, size));
  uint32_t bs = GetLE32(header + 20);
  // An unusable size is kept as 0 so that every memo access reports it.
  // A file shorter than one block is left as it is: opening writes nothing,
  // and the first memo written lands at block 1, the system filling the gap
  // before it with zeros.
  Uniform(bs >= kMinDbase4BlockSize && bs <= kMaxDbase4BlockSize ? bs : 0, kMemoHeaderSize);
}

uint32_t TxbMemo4::BlockLength(uint32_t block, std::string_view what) {
  if (work_[0] != 0xFF || work_[1] != 0xFF) Corrupt(what, ctx::kMemoBlockHeader);
  return GetLE32(work_ + 4);
}

void TxbMemo4::FillBlockHeader(uint8_t* header, uint32_t size, bool binary) {
  header[0] = header[1] = 0xFF;
  PutLE16(header + 2, kMemoHeaderSize);
  PutLE32(header + 4, size + kMemoHeaderSize);
}

void TxbMemo4::WriteRun(const Run& r) {
  uint8_t b[8];
  PutLE32(b, r.next);
  PutLE32(b + 4, r.length);
  WriteAt(static_cast<int64_t>(r.block) * blockSize_, b, 8);
}

void TxbMemo4::WriteHead() {
  uint8_t header[8];
  PutLE32(header, head_);
  PutLE32(header + 4, 0);
  WriteAt(0, header, 8);
}

void TxbMemo4::LoadChain(uint32_t end, std::string_view what) {
  if (chainKnown_ && !IsShared()) return;
  chainKnown_ = false;
  chain_.clear();
  uint8_t header[4] = {};
  ReadAt(0, header, 4);
  head_ = GetLE32(header);
  size_t count = 0;
  for (uint32_t link = head_; link < end;) {
    if (link == 0 || ++count > end) Corrupt(what);  // block 0 is the header; more runs than blocks: a loop
    uint8_t b[8];
    if (ReadAt(static_cast<int64_t>(link) * blockSize_, b, 8) != 8) Corrupt(what);
    Run r{link, GetLE32(b), GetLE32(b + 4)};
    if (r.length == 0 || static_cast<uint64_t>(r.block) + r.length > end) Corrupt(what);
    chain_.push_back(r);
    link = r.next;
  }
  chainKnown_ = true;
}

void TxbMemo4::FreeBlocks(uint32_t block, std::string_view what) {
  if (block == 0 || oldBlockCount_ == 0) return;
  LoadChain(EndBlock(), what);
  chainKnown_ = false;
  Run freed{block, head_, oldBlockCount_};
  WriteRun(freed);
  head_ = block;
  WriteHead();
  chain_.push_front(freed);
  chainKnown_ = true;
}

void TxbMemo4::Allocate(uint32_t size, std::string_view what) {
  const uint32_t needed = CeilDiv(static_cast<uint64_t>(size) + kMemoHeaderSize, blockSize_);
  const uint32_t end = EndBlock();
  // The whole chain is read and checked before anything is written.
  LoadChain(end, what);
  if (static_cast<uint64_t>(end) + needed > UINT32_MAX) Corrupt(what);
  chainKnown_ = false;  // until every write below has been made

  // The old blocks go to the front of the chain, so a shorter text takes
  // them again.
  if (currentBlock_ != 0 && oldBlockCount_ > 0) {
    chain_.push_front(Run{currentBlock_, head_, oldBlockCount_});
    head_ = currentBlock_;
  }
  bool headDirty = currentBlock_ != 0;
  // Runs whose 8-byte records change; list iterators stay valid until erased.
  std::vector<std::list<Run>::iterator> dirty;
  if (headDirty) dirty.push_back(chain_.begin());

  // First fit.
  auto pred = chain_.end();
  auto it = chain_.begin();
  for (; it != chain_.end() && it->length < needed; pred = it, ++it) {
  }
  uint32_t newLink;
  if (it != chain_.end()) {
    currentBlock_ = it->block;
    if (it->length > needed) {
      // The rest of the run stays free, in the run's place in the chain.
      *it = Run{it->block + needed, it->next, it->length - needed};
      dirty.push_back(it);
      newLink = it->block;
    } else {
      newLink = it->next;
      dirty.erase(std::remove(dirty.begin(), dirty.end(), it), dirty.end());
      chain_.erase(it);
    }
  } else {
    // Nothing fits: the memo goes at the end and the chain's last link
    // moves past it.
    currentBlock_ = end;
    newLink = end + needed;
  }
  if (pred == chain_.end()) {
    head_ = newLink;
    headDirty = true;
  } else {
    pred->next = newLink;
    dirty.push_back(pred);
  }
  for (auto d : dirty) WriteRun(*d);
  if (headDirty) WriteHead();
  chainKnown_ = true;
  FillBlockHeader(work_, size, false);
}

// ------------------------------------------------------------ TxbFXMemo20

TxbFXMemo20::TxbFXMemo20(TxbDbfFile* table, const std::string& path, uint8_t version, bool shared, bool writable,
                         const std::string& password)
    : TxbMemo(table, path, version, shared, writable, password) {
  uint8_t header[8] = {};
  ReadAt(0, header, std::min<int64_t>(8, FileSize()));
  Uniform(GetBE32(header + 4) & 0xFFFF, kMemoHeaderSize);
}

uint32_t TxbFXMemo20::BlockLength(uint32_t block, std::string_view what) {
  uint32_t type = GetBE32(work_);
  if (type > 1) return kMemoHeaderSize;  // other block types read as empty
  uint64_t len = static_cast<uint64_t>(GetBE32(work_ + 4)) + kMemoHeaderSize;
  if (len > UINT32_MAX) Corrupt(what);
  return static_cast<uint32_t>(len);
}

void TxbFXMemo20::FillBlockHeader(uint8_t* header, uint32_t size, bool binary) {
  PutBE32(header, binary ? 0 : 1);
  PutBE32(header + 4, size);
}

void TxbFXMemo20::PutHeaderWord(uint8_t* p, uint32_t v) const { PutBE32(p, v); }
uint32_t TxbFXMemo20::GetHeaderWord(const uint8_t* p) const { return GetBE32(p); }

// ------------------------------------------------------------- factories

std::unique_ptr<TxbMemo> OpenMemoFile(TxbDbfFile* table, const std::string& path, uint8_t version, bool shared,
                                      bool writable, const std::string& password) {
  if (IsFoxFamilyVersion(version))
    return std::make_unique<TxbFXMemo20>(table, path, version, shared, writable, password);
  if (version == 0x83) return std::make_unique<TxbMemo>(table, path, version, shared, writable, password);
  return std::make_unique<TxbMemo4>(table, path, version, shared, writable, password);
}

std::unique_ptr<TxbMemo> CreateMemoFor(TxbDbfFile& table) {
  if (table.MemoKind() == TxbMemoKind::kNone) return nullptr;
  uint8_t version = table.Version();
  // The table's memo kind is the authority (a VFP table with a memo flag
  // has an FPT whatever else its byte says).
  if (table.MemoKind() == TxbMemoKind::kFpt && !IsFoxFamilyVersion(version)) version = 0xF5;
  auto memo = OpenMemoFile(&table, table.MemoPath(), version, table.IsShared(), table.IsWritable());
  if (table.IsEncrypted()) memo->SetPasswords(table.ReadPassword(), table.WritePassword());
  memo->SetLockSchemeFrom(table);
  return memo;
}

}  // namespace kelmora
