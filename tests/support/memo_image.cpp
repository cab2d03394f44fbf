/*
 * Builds memo file images in code. The constructor writes the chosen format's header and sets the
 * header's first word to the first free block. Memo writes each memo at the first whole block past
 * the current end, pads it to whole blocks, and moves that word past it. Poke writes raw bytes at
 * any block and offset and grows the image, but leaves the header word as it is, so a test can
 * make the two disagree.
 */
#include "tests/support/memo_image.h"

#include <algorithm>
#include <cstring>

#include "engine/file/byte_order.h"

namespace kelmora::test {

MemoImage::MemoImage(MemoFormat format, uint32_t blockSize) : format_(format) {
  switch (format) {
    case MemoFormat::kDbaseIII: blockSize_ = 512; break;
    case MemoFormat::kDbaseIV: blockSize_ = blockSize ? blockSize : 512; break;
    case MemoFormat::kFpt: blockSize_ = blockSize ? blockSize : 64; break;
  }
  // The FPT header is always 512 bytes; the dBase header is at least 512 bytes, or a full block if
  // that is larger.
  bytes_.assign(format == MemoFormat::kFpt ? 512 : std::max<uint32_t>(512, blockSize_), 0);
  if (format == MemoFormat::kFpt) {
    PutBE16(bytes_.data() + 6, static_cast<uint16_t>(blockSize_));
  } else if (format == MemoFormat::kDbaseIV) {
    bytes_[18] = 2;
    bytes_[19] = 1;
    PutLE32(bytes_.data() + 20, blockSize_);
  }
  // The dBase IV header is then exactly one block, so a 256-byte block size cuts it from 512 to
  // 256 bytes.
  if (format == MemoFormat::kDbaseIV) bytes_.resize(blockSize_);
  // Header size rounded up to blocks: FPT 512 / 64 gives 8, and dBase III 512 / 512 gives 1.
  SetHeaderWord(static_cast<uint32_t>((bytes_.size() + blockSize_ - 1) / blockSize_));
}

void MemoImage::Grow(size_t size) {
  if (bytes_.size() < size) bytes_.resize(size, 0);
}

void MemoImage::SetHeaderWord(uint32_t value) {
  if (format_ == MemoFormat::kFpt) {
    PutBE32(bytes_.data(), value);
  } else {
    PutLE32(bytes_.data(), value);
  }
}

uint32_t MemoImage::Memo(const std::string& text, uint32_t fptType) {
  // Rounds up, so after a Poke leaves an FPT image of 520 bytes, the next memo goes at block 9.
  const uint32_t block = static_cast<uint32_t>((bytes_.size() + blockSize_ - 1) / blockSize_);
  std::vector<uint8_t> image;
  switch (format_) {
    case MemoFormat::kDbaseIII:
      image.assign(text.begin(), text.end());
      image.push_back(0x1A);
      image.push_back(0x1A);
      break;
    case MemoFormat::kDbaseIV:
      image.assign(8, 0);
      image[0] = image[1] = 0xFF;
      PutLE16(image.data() + 2, 8);
      PutLE32(image.data() + 4, static_cast<uint32_t>(text.size() + 8));
      image.insert(image.end(), text.begin(), text.end());
      break;
    case MemoFormat::kFpt:
      image.assign(8, 0);
      PutBE32(image.data(), fptType);
      PutBE32(image.data() + 4, static_cast<uint32_t>(text.size()));
      image.insert(image.end(), text.begin(), text.end());
      break;
  }
  // For example, a 100-byte FPT text plus its 8-byte header is 108 bytes, padded to 128 bytes, or
  // two 64-byte blocks.
  image.resize((image.size() + blockSize_ - 1) / blockSize_ * blockSize_, 0);
  const size_t at = static_cast<size_t>(block) * blockSize_;
  Grow(at + image.size());
  std::memcpy(bytes_.data() + at, image.data(), image.size());
  SetHeaderWord(static_cast<uint32_t>(bytes_.size() / blockSize_));
  return block;
}

void MemoImage::Poke(uint32_t block, uint32_t offset, const std::vector<uint8_t>& bytes) {
  // The offset may run past the block, and bytes beyond the end zero-fill the gap.
  const size_t at = static_cast<size_t>(block) * blockSize_ + offset;
  Grow(at + bytes.size());
  std::memcpy(bytes_.data() + at, bytes.data(), bytes.size());
}

}  // namespace kelmora::test
