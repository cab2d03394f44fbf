#pragma once
// Memo file images assembled in code, for tests and fuzz seeds: a header of
// the chosen format, then each memo at the next free block.

#include <cstdint>
#include <string>
#include <vector>

namespace kelmora::test {

enum class MemoFormat { kDbaseIII, kDbaseIV, kFpt };

class MemoImage {
 public:
  // Block size: 512 for dBase III whatever is given; 512 for dBase IV and 64
  // for FPT unless given.
  explicit MemoImage(MemoFormat format, uint32_t blockSize = 0);
  // Appends a memo and returns its first block. fptType is the FPT block
  // type (1 text, 0 picture); the dBase IV header's length counts the 8
  // header bytes.
  uint32_t Memo(const std::string& text, uint32_t fptType = 1);
  // Raw bytes at a block (for hand-made free runs and damaged headers).
  void Poke(uint32_t block, uint32_t offset, const std::vector<uint8_t>& bytes);
  // Sets the header's first 4 bytes (next free / free chain head).
  void SetHeaderWord(uint32_t value);
  uint32_t BlockSize() const { return blockSize_; }
  std::vector<uint8_t> Build() const { return bytes_; }

 private:
  void Grow(size_t size);
  MemoFormat format_;
  uint32_t blockSize_;
  std::vector<uint8_t> bytes_;
};

}  // namespace kelmora::test
