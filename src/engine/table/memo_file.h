#pragma once
// Memo files: the texts and blobs of M, G and B fields, kept in blocks in a
// file beside the table; the record holds the number of the first block.
// One class per format:
//   TxbMemo      dBase III .DBT: 512-byte blocks, text ends at 0x1A 0x1A
//   TxbMemo4     dBase IV  .DBT: block headers FF FF 08 00 + length, free chain
//   TxbFXMemo20  FoxPro    .FPT: big-endian, per-file block size, typed blocks
// Every block number, length and chain link read from the file is checked
// against the file size before use; a bad one raises 1005 (memo format
// error) naming the table and field, and nothing is written.
// Not thread-safe: the owning table serialises every call.

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file/file.h"
#include "engine/file/lock_scheme.h"

namespace kelmora {

class TxbDbfFile;

class TxbMemo : public TxbFile {
 public:
  // Opens the memo file at path (error 2, context 6101, when it does not
  // exist). table may be null (tools, fuzzing); it receives error reports.
  // A non-empty password makes the object scramble memo contents.
  TxbMemo(TxbDbfFile* table, const std::string& path, uint8_t version, bool shared, bool writable,
          const std::string& password = "");
  ~TxbMemo() override;

  // Reports through the owning table when there is one.
  [[noreturn]] void RaiseError(int code, int context, const std::string& message) override;

  // Length of the text of the memo at block (0 for block 0).
  // `what` names the memo in error texts ("TABLE->FIELD"); empty: the file.
  uint32_t MemoLength(uint32_t block, std::string_view what = {});
  // At most maxSize bytes of the memo at block, unscrambled.
  std::string Read(uint32_t block, size_t maxSize = SIZE_MAX, std::string_view what = {});
  // Writes data as the memo that was at oldBlock (0: none) and returns the
  // block it now starts at; 0 for empty data. binary marks FPT blocks as
  // pictures (type 0) instead of text (type 1). On a shared file the memo
  // lock is taken first; when it stays refused the error is raised (context
  // 1112) before anything is written.
  // Inside an undo scope (TxbUndoScope) the memo lock of a shared file is
  // kept after the write, until ReleaseChangeLocks: another writer must not
  // place its memos after ours while ours may still be taken back.
  uint32_t Write(uint32_t oldBlock, std::string_view data, bool binary = false, std::string_view what = {});
  void ReleaseChangeLocks();
  // Empties the file (zap): header only, next free block after the header.
  void Reset();

  // Raises 1005 when the header is unusable for writing: no usable block
  // size, a file shorter than its header, or a next-free pointer into the
  // header. A write into such a file would put new memos where the reader
  // cannot follow them, or where old ones are.
  void CheckHeaderForWrites();
  // Whether a memo starting at block lies inside the file (a block past the
  // end is where the next new memo would go), by the size CheckHeaderForWrites
  // took: asked for every record of a table, it reads nothing itself.
  bool BlockInside(uint32_t block) const;
  // Set once the file and the table's memo pointers were seen to be sound.
  bool CheckedForWrites() const { return checkedForWrites_; }
  void SetCheckedForWrites() { checkedForWrites_ = true; }
  // Raises 1005 "Memo record is bad in <what>".
  [[noreturn]] void Corrupt(std::string_view what, int context = 6199);

  virtual void SetLockScheme(TxbLockProtocol scheme);
  // Takes the table's lock scheme and constants.
  virtual void SetLockSchemeFrom(const TxbDbfFile& table);
  // Renames the file (newName carries the memo extension); DBT files also
  // get the new table name in their header.
  virtual bool RenameMemo(const std::string& newName);
  // The name a dBase memo file carries in its header, after a rename (Fox
  // files carry none).
  void WriteTableName(const std::string& memoPath);

  void SetPasswords(const std::string& readPassword, const std::string& writePassword);
  // How often a refused memo lock is tried and the pause after each refusal
  // (100 and 50 ms unless changed).
  void SetLockRetry(int attempts, std::chrono::milliseconds pause);

  uint8_t Version() const { return version_; }
  uint32_t BlockSize() const { return blockSize_; }
  uint32_t HeaderSize() const { return headerSize_; }
  uint32_t CurrentBlock() const { return currentBlock_; }
  uint32_t BlockCount() const { return blockCount_; }
  bool IsScrambled() const { return scrambled_; }

 protected:
  // Chooses where a memo of size bytes goes (sets currentBlock_) and
  // prepares the block header in work_.
  virtual void Allocate(uint32_t size, std::string_view what);
  virtual void FreeBlocks(uint32_t block, std::string_view what) {}
  // Bytes after the text in a written image (0x1A 0x1A for dBase III).
  virtual uint32_t TerminatorSize() const { return 2; }
  // Memo length at block including its block header, from the header in
  // work_ (0: the text must be scanned).
  virtual uint32_t BlockLength(uint32_t block, std::string_view what) { return 0; }
  // Header bytes written before the text.
  virtual void FillBlockHeader(uint8_t* header, uint32_t size, bool binary) {}
  // Next free block a reset leaves.
  virtual uint32_t FirstBlockAfterHeader() const;
  virtual void PutHeaderWord(uint8_t* p, uint32_t v) const;
  virtual uint32_t GetHeaderWord(const uint8_t* p) const;
  // Drops what the object remembers of the file's free space.
  virtual void ForgetFreeSpace() {}

  // Block size must be usable before any block is addressed.
  void CheckBlockSize(std::string_view what);
  // Length including the block header; checked to lie inside the file.
  // When the length is found by scanning the text (dBase III), at most
  // maxText bytes of that text are appended to text on the way.
  uint32_t LengthAt(uint32_t block, std::string_view what, std::string* text = nullptr, size_t maxText = 0);
  // The block where data past the end of the file starts.
  uint32_t EndBlock() const;
  // Next free block from the header, never inside existing data or the header.
  uint32_t AppendBlock(uint32_t needed, std::string_view what);
  void WriteHeaderWord(uint32_t value);
  void Uniform(uint32_t blockSize, uint32_t headerSize) {
    blockSize_ = blockSize;
    headerSize_ = headerSize;
  }

  TxbDbfFile* table_;
  uint8_t version_;
  uint32_t currentBlock_ = 0;
  uint32_t blockCount_ = 0;
  uint32_t oldBlockCount_ = 0;
  uint32_t blockSize_ = 512;
  uint32_t headerSize_ = 0;
  uint8_t work_[32] = {};
  int64_t fileSize_ = 0;  // taken at the start of each operation

 private:
  uint32_t WriteLocked(uint32_t oldBlock, std::string_view data, bool binary, std::string_view what);
  bool LockMemo();
  uint32_t ScanToTerminator(int64_t offset, int64_t fileEnd, std::string_view what, std::string* text,
                            size_t maxText);
  std::string Label(std::string_view what) const;

  TxbLockProtocol lockScheme_ = TxbLockProtocol::Default;
  TxbLockConstants lockConstants_;
  bool scrambled_ = false;
  bool checkedForWrites_ = false;
  int changeLocks_ = 0;  // memo locks kept for the change in progress
  std::string readPassword_, writePassword_;
  int lockAttempts_ = 100;
  std::chrono::milliseconds lockPause_{50};
  std::vector<uint8_t> scan_;  // reused by every scan for a dBase III terminator
};

class TxbMemo4 : public TxbMemo {
 public:
  // Reads the block size from the header; a writable file shorter than one
  // block is extended to a whole block.
  TxbMemo4(TxbDbfFile* table, const std::string& path, uint8_t version, bool shared, bool writable,
           const std::string& password = "");

 protected:
  void Allocate(uint32_t size, std::string_view what) override;
  void FreeBlocks(uint32_t block, std::string_view what) override;
  uint32_t TerminatorSize() const override { return 0; }
  uint32_t BlockLength(uint32_t block, std::string_view what) override;
  void FillBlockHeader(uint8_t* header, uint32_t size, bool binary) override;
  // The header fills block 0 only, whatever the block size.
  uint32_t FirstBlockAfterHeader() const override { return 1; }
  void ForgetFreeSpace() override { chainKnown_ = false; }

 private:
  struct Run {
    uint32_t block, next, length;
  };
  // Reads and checks the whole free chain (1005 for a loop, a run past the
  // end or a link into the header). On an exclusive file the chain is kept
  // between writes, since nobody else can change it.
  void LoadChain(uint32_t end, std::string_view what);
  void WriteRun(const Run& r);
  void WriteHead();

  std::list<Run> chain_;
  uint32_t head_ = 0;
  bool chainKnown_ = false;
};

class TxbFXMemo20 : public TxbMemo {
 public:
  // Reads the block size from the low 16 bits of header bytes 4..7.
  TxbFXMemo20(TxbDbfFile* table, const std::string& path, uint8_t version, bool shared, bool writable,
              const std::string& password = "");

 protected:
  uint32_t TerminatorSize() const override { return 0; }
  uint32_t BlockLength(uint32_t block, std::string_view what) override;
  void FillBlockHeader(uint8_t* header, uint32_t size, bool binary) override;
  void PutHeaderWord(uint8_t* p, uint32_t v) const override;
  uint32_t GetHeaderWord(const uint8_t* p) const override;
};

// The memo object for a memo file of the given version byte (FPT for the
// FoxPro versions, dBase III DBT for 0x83, dBase IV DBT for the rest).
std::unique_ptr<TxbMemo> OpenMemoFile(TxbDbfFile* table, const std::string& path, uint8_t version, bool shared,
                                      bool writable, const std::string& password = "");

// The memo object for a table, by its version byte; null when it has none.
// Raises error 2 (context 6101) when the table's memo file does not exist.
std::unique_ptr<TxbMemo> CreateMemoFor(TxbDbfFile& table);

}  // namespace kelmora
