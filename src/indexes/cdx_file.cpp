/*
 * Reads and writes compact CDX and IDX index files: compound files, whose directory tag maps tag
 * names to header positions, and single-tag files. TxbCDXTag turns key values into page bytes
 * (EncodeKey, Stored, Restore), decodes leaf and interior pages (ReadPage, DecodeLeaf), and writes
 * them back. WritePage splits pages that overflow, and WriteSorted builds a whole tree bottom-up
 * from sorted keys. Leaf keys are prefix-compressed: each has a packed descriptor of record
 * number, shared-prefix count and trailing-pad count, and its new bytes are stored downward from
 * the end of the page. TxbCDXFile opens or creates the file, walks the directory to make tags,
 * hands out 512-byte pages from the end, and keeps a change counter at offset 8 through which
 * shared users learn of changes.
 */
#include "indexes/cdx_file.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/file/byte_order.h"
#include "engine/file/errors.h"
#include "engine/file/file.h"
#include "engine/file/messages.h"
#include "indexes/index_link.h"
#include "indexes/sorter.h"

namespace kelmora {

namespace {

constexpr uint32_t kPage = TxbCDXTag::kPageSize;
constexpr uint32_t kNone = TxbCDXTag::kNone;
// Leaves are split when their keys need more than this many bytes, and a
// split puts into the new page the keys that fill it to just under half.
constexpr uint32_t kLeafFull = 487;
constexpr uint32_t kLeafHalf = 250;

// The number of significant bits: 10 gives 4, 240 gives 8, 0 gives 0.
uint32_t BitWidth(uint32_t v) {
  uint32_t n = 0;
  while (v) ++n, v >>= 1;
  return n;
}

// One key in page form: bytes without trailing pad, and its record number.
struct Raw {
  const uint8_t* data;
  uint32_t length;
  uint32_t record;
  // The child page position for interior entries. Leaves written by WriteSorted pass 0.
  uint32_t child;
};

// The count of leading bytes two keys share, at most the shorter length.
uint32_t Common(const Raw& a, const Raw& b) {
  uint32_t n = std::min(a.length, b.length), i = 0;
  while (i < n && a.data[i] == b.data[i]) ++i;
  return i;
}

// Encodes a compressed leaf into out (512 bytes). False, with out partly
// written, as soon as the keys and their descriptors would take more than
// budget bytes (nothing is written past the page: the key bytes go down
// from its end and stop before they reach the descriptors).
bool EncodeLeaf(const Raw* keys, size_t count, uint32_t keyLength, const TxbCdxLeafParams& p, uint16_t attributes,
                uint32_t left, uint32_t right, uint8_t* out, uint32_t budget = TxbCDXTag::kLeafArea) {
  // Clamping means a larger budget can never let keys spill past the leaf area.
  budget = std::min(budget, TxbCDXTag::kLeafArea);
  // Rejects the page early when the descriptors alone exceed the budget.
  if (count * p.bytesPerEntry > budget) return false;
  std::memset(out, 0, kPage);
  PutLE16(out, attributes);
  PutLE16(out + 2, static_cast<uint16_t>(count));
  PutLE32(out + 4, left);
  PutLE32(out + 8, right);
  // Bytes 14..23 hold the compression parameters. DecodeLeaf reads back only the bit counts and
  // entry size at 20..23.
  PutLE32(out + 14, p.recordMask);
  out[18] = p.duplicateMask;
  out[19] = p.trailingMask;
  out[20] = p.recordBits;
  out[21] = p.duplicateBits;
  out[22] = p.trailingBits;
  out[23] = p.bytesPerEntry;
  // free counts the unused bytes of the key area. tail is where the next key's bytes begin, moving
  // down from the page end.
  uint32_t free = TxbCDXTag::kLeafArea;
  uint32_t tail = kPage;
  uint8_t* descriptor = out + 24;
  for (size_t i = 0; i < count; ++i) {
    const Raw& k = keys[i];
    uint32_t length = std::min(k.length, keyLength);
    // The first key shares nothing. dup is never more than the clipped length, so stored cannot go
    // below zero.
    uint32_t dup = i ? std::min(Common(keys[i - 1], k), length) : 0;
    // The bytes the key falls short of keyLength. They are not stored and come back as pad when
    // decoded.
    uint32_t trail = keyLength - length;
    uint32_t stored = length - dup;
    // The area used so far, plus this key's new bytes and its descriptor.
    if (TxbCDXTag::kLeafArea - free + stored + p.bytesPerEntry > budget) return false;
    tail -= stored;
    if (stored) std::memcpy(out + tail, k.data + dup, stored);
    // Record in the low bits, dup above it, trail above that. Example with recordBits 16 and
    // duplicateBits 4: record 5, dup 2, trail 3 pack to 5 | 2<<16 | 3<<20.
    uint64_t d = uint64_t(k.record & p.recordMask) | uint64_t(dup) << p.recordBits |
                 uint64_t(trail) << (p.recordBits + p.duplicateBits);
    // Each descriptor takes bytesPerEntry bytes, least significant byte first.
    for (uint32_t b = 0; b < p.bytesPerEntry; ++b) descriptor[b] = uint8_t(d >> (8 * b));
    descriptor += p.bytesPerEntry;
    free -= stored + p.bytesPerEntry;
  }
  PutLE16(out + 12, static_cast<uint16_t>(free));
  return true;
}

// An interior page is a 12-byte head, then fixed items of keyLength key bytes, a record and a
// child position, with the rest of the page filled with the pad byte.
void EncodeInterior(const Raw* keys, size_t count, uint32_t keyLength, uint8_t pad, uint16_t attributes, uint32_t left,
                    uint32_t right, uint8_t* out) {
  std::memset(out, 0, 12);
  std::memset(out + 12, pad, kPage - 12);
  PutLE16(out, attributes);
  PutLE16(out + 2, static_cast<uint16_t>(count));
  PutLE32(out + 4, left);
  PutLE32(out + 8, right);
  uint8_t* p = out + 12;
  for (size_t i = 0; i < count; ++i, p += keyLength + 8) {
    // An empty key may have no bytes at all to point at.
    if (const uint32_t n = std::min(keys[i].length, keyLength); n > 0) std::memcpy(p, keys[i].data, n);
    // Interior record and child are big-endian, unlike the little-endian leaf descriptors.
    PutBE32(p + keyLength, keys[i].record);
    PutBE32(p + keyLength + 4, keys[i].child);
  }
}

// A page lies on a page boundary, past the first 1024 bytes, and is never the kNone marker.
bool ValidPagePosition(uint32_t position) { return position >= 1024 && position % kPage == 0 && position != kNone; }

}  // namespace

// Example: keyLength 10 gives 4 bits each for dup and trail, 16 record bits and 3 bytes per entry.
// A maxRecord of 100000 exceeds 0xFFFF, so it takes 4 bytes and 24 record bits.
TxbCdxLeafParams TxbCdxLeafParams::For(uint32_t keyLength, uint64_t maxRecord) {
  TxbCdxLeafParams p;
  uint32_t b = BitWidth(keyLength);
  p.duplicateBits = p.trailingBits = uint8_t(b);
  p.duplicateMask = p.trailingMask = uint8_t((1u << b) - 1);
  p.bytesPerEntry = 3;
  // Three bytes hold 24 bits, less the two b-bit fields. A 240-byte key (b = 8) leaves 8 record
  // bits.
  p.recordBits = uint8_t(24 - 2 * b);
  uint64_t mask = (uint64_t(1) << p.recordBits) - 1;
  while (mask < maxRecord) {
    ++p.bytesPerEntry;
    p.recordBits += 8;
    mask = mask * 256 + 255;
    // Record numbers are capped at 31 bits, and the loop stops widening once the cap is reached.
    if (mask > 0x7FFFFFFF) {
      mask = 0x7FFFFFFF;
      p.recordBits = 31;
      break;
    }
  }
  p.recordMask = uint32_t(mask);
  return p;
}

// --- Tag ----------------------------------------------------------------------

TxbCDXTag::TxbCDXTag(TxbCDXFile* file, uint32_t headerPosition, bool directory)
    : TxbIndexTag(file), directory_(directory) {
  indexKind_ = file->Kind() == TxbCDXFile::kSingleFile ? 2 : 1;
  stampedWrites_ = true;
  interiorPagesKept_ = true;
  headerPosition_ = headerPosition;
  // Directory tags are compound and compact and carry the directory bit. Other tags are compound
  // only in compound files.
  options_ = directory ? (kDirectory | kCompound | kCompact)
                       : (file->Kind() == TxbCDXFile::kSingleFile ? kCompact : (kCompact | kCompound));
  // Directory keys are tag names of 10 bytes.
  if (directory) SetKeyShape('C', 10);
}

TxbCDXFile* TxbCDXTag::Cdx() const { return static_cast<TxbCDXFile*>(File()); }

// For GENERAL the character length doubles so primaries and accent bytes both fit, then it is
// clamped to 1..240: 30 becomes 60, and 200 becomes 240. 'I' keys take 11 bytes and other
// non-character keys 8.
void TxbCDXTag::SetKeyShape(char type, uint16_t length) {
  keyType_ = type;
  if (type == 'C')
    keyLength_ = std::clamp<uint16_t>(General() ? uint16_t(length * 2) : length, 1, 240);
  else
    keyLength_ = type == 'I' ? 11 : 8;
  // An item is the key plus a 4-byte record and a 4-byte child, as EncodeInterior lays it out.
  itemSize_ = uint16_t(keyLength_ + 8);
  // Pages split by bytes in WritePage, never by a count in the engine.
  maxItems_ = 0xFFFF;
  halfPage_ = uint16_t(InteriorMax() / 2);
}

void TxbCDXTag::EncodeKey(TxbVariant& value, bool forSearch) {
  if (keyType_ == 'C') {
    // Logical values key as the single characters "T" or "F".
    if (value.kind() == TxbVariantKind::kLogical) value.SetText(value.AsLogical() ? "T" : "F");
    if (value.kind() != TxbVariantKind::kText) value.SetText(value.AsText());
    if (directory_ || collation_ == TxbCdxCollation::kMachine) {
      if (!directory_ && File()->UpperKeys()) value.Translate(nullptr);
      // Search keys lose trailing blanks so they match as prefixes of the stored, padded keys.
      if (forSearch) value.TrimSpaces();
      return;
    }
    if (collation_ == TxbCdxCollation::kGeneral) {
      std::string key = CdxGeneralKey(value.view(), forSearch);
      value.SetRaw(key.data(), static_cast<uint32_t>(key.size()));
      return;
    }
    // RUSSIAN, or a collation name this engine does not know: weights.
    const TxbCdxWeights& w = CdxWeights();
    bool oem = Cdx()->OemText();
    value.Translate(oem ? w.oem : w.ansi);
    // After translation a blank has become the blank weight, so trailing blank and control weights
    // are trimmed instead of trailing spaces.
    if (forSearch) {
      uint8_t blank = oem ? w.blankOem : w.blankAnsi;
      uint32_t n = value.length();
      while (n > 0 && (value.data()[n - 1] == blank || value.data()[n - 1] == w.control)) --n;
      value.SetLength(n);
    }
    return;
  }
  // An empty non-character key stays empty.
  if (value.length() == 0) return;
  double d;
  switch (value.kind()) {
    case TxbVariantKind::kDate: d = value.AsDate(); break;
    case TxbVariantKind::kInteger: d = value.AsInteger(); break;
    case TxbVariantKind::kDouble:
    case TxbVariantKind::kRaw:
      // An 8-byte raw or double value already holds the little-endian double and is read as it is.
      if (value.length() >= 8) {
        d = GetLEDouble(value.data());
        break;
      }
      [[fallthrough]];
    default: d = value.AsDouble();
  }
  // Since -0 == 0, this assignment turns -0 into +0, so both encode to the same key.
  if (d == 0) d = 0;  // -0 is 0
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  // Flips negatives entirely and sets the sign bit of positives, so unsigned byte order matches
  // numeric order. 1.0 (0x3FF0...) becomes 0xBFF0..., while -1.0 (0xBFF0...) becomes 0x400F...,
  // which sorts lower.
  bits = (bits >> 63) ? ~bits : bits | (uint64_t(1) << 63);
  uint8_t raw[8];
  uint32_t n = 0;
  for (int i = 0; i < 8; ++i) raw[i] = uint8_t(bits >> (56 - 8 * i));
  // Trailing zero bytes are dropped: 1.0 becomes the two bytes BF F0.
  for (n = 8; n > 0 && raw[n - 1] == 0;) --n;
  value.SetRaw(raw, n);
}

// The page form of a key: cut to keyLength, trailing pad removed and, for GENERAL, trailing accent
// bytes 0xF0..0xFF turned into 0..15. The accent loop stops at the first byte below 0xF0.
std::string TxbCDXTag::Stored(const TxbVariant& key) const {
  uint32_t n = std::min<uint32_t>(key.length(), keyLength_);
  std::string s(reinterpret_cast<const char*>(key.data()), n);
  uint8_t pad = PadByte();
  while (!s.empty() && uint8_t(s.back()) == pad) s.pop_back();
  if (General())
    for (size_t i = s.size(); i > 0 && uint8_t(s[i - 1]) >= 0xF0; --i) s[i - 1] = char(uint8_t(s[i - 1]) & 0x0F);
  return s;
}

// The reverse of Stored. Trailing bytes below 16 get 0xF0 back; since every primary is 16 or more,
// the run stops at the last primary.
void TxbCDXTag::Restore(const uint8_t* bytes, uint32_t n, TxbIndexKeyData& out) const {
  uint8_t pad = PadByte();
  while (n > 0 && bytes[n - 1] == pad) --n;
  if (keyType_ != 'C') {
    out.SetRaw(bytes, n);
    return;
  }
  out.SetText(std::string_view(reinterpret_cast<const char*>(bytes), n));
  if (General())
    for (uint32_t i = n; i > 0 && out.data()[i - 1] < 16; --i) out.data()[i - 1] |= 0xF0;
}

// The attributes and the key count open every page: a leaf is counted
// without decoding its keys.
bool TxbCDXTag::PeekLeafCount(uint32_t position, const TxbIndexKey&, uint32_t& count) {
  // Only the first four bytes are read. Attributes 2 and 3 are leaves, and the count bound rejects
  // blocks that cannot be leaves.
  uint8_t head[4];
  if (!ValidPagePosition(position) || !File()->ReadBlock(position, head, 4)) return false;
  const uint16_t attributes = GetLE16(head);
  count = GetLE16(head + 2);
  return (attributes == 2 || attributes == 3) && count <= kLeafArea;
}

bool TxbCDXTag::ReadPage(uint32_t position, TxbIndexKey& page) {
  // lazyAt -1 marks a page as fully decoded. Only a stop search sets it otherwise.
  page.lazyAt = -1;
  if (!ValidPagePosition(position)) return false;
  // Decoded where the file keeps the page, or from a copy when it keeps none.
  const uint8_t* bytes = File()->KeptPage(position);
  if (!bytes) {
    if (!File()->ReadBlock(position, page_, kPage)) return false;
    bytes = page_;
  }
  uint16_t attributes = GetLE16(bytes);
  uint32_t count = GetLE16(bytes + 2);
  // Attributes above 3 are not a page of this format.
  if (attributes > 3) return false;
  page.leftSibling = GetLE32(bytes + 4);
  page.rightSibling = GetLE32(bytes + 8);
  page.entries.resize(count);
  uint32_t L = keyLength_;
  if (attributes < 2) {
    page.kind = TxbIndexKey::kInterior;
    if (count > InteriorMax()) return false;
    const uint8_t* p = bytes + 12;
    for (uint32_t i = 0; i < count; ++i, p += L + 8) {
      TxbIndexKeyData& e = page.entries[i];
      // Each interior key is passed with its full L bytes, and Restore drops the padding.
      Restore(p, L, e);
      e.set_exact(false);
      e.recordNumber = static_cast<int32_t>(GetBE32(p + L));
      e.pointer = GetBE32(p + L + 4);
    }
    return true;
  }
  page.kind = TxbIndexKey::kLeaf;
  // GENERAL leaves are always decoded in full, without a search stop.
  const LeafStop* stop = General() ? nullptr : leafStop_;
  if (stop ? DecodeLeaf<true>(bytes, count, page, stop) : DecodeLeaf<false>(bytes, count, page, nullptr)) return true;
  // A failed stop decode may have changed lazyAt, so it is reset.
  page.lazyAt = -1;
  return false;
}

// Runs on page.raw, which the stop decode copied, so neither the cache nor page_ needs to still
// hold the page.
void TxbCDXTag::DecodeLeafRest(TxbIndexKey& page) const {
  // The same bytes were read through once when the page was: they decode.
  DecodeLeaf<false>(page.raw.data(), static_cast<uint32_t>(page.Count()), page, nullptr);
}

// A search (stop) decodes only the entry it stops on; the other entries'
// descriptors and lengths are still checked, so that decoding them later
// cannot fail.
template <bool kStop>
bool TxbCDXTag::DecodeLeaf(const uint8_t* bytes, uint32_t count, TxbIndexKey& page, const LeafStop* stop) const {
  uint32_t L = keyLength_;
  uint32_t recordBits = bytes[20], dupBits = bytes[21], trailBits = bytes[22], bpe = bytes[23];
  // The page's own parameters are checked before use: a descriptor must fit 64 bits, its fields
  // must fit inside it, and all descriptors must lie within the leaf area.
  if (bpe < 1 || bpe > 8 || recordBits > 32 || dupBits > 8 || trailBits > 8 ||
      recordBits + dupBits + trailBits > bpe * 8 || count * bpe > kLeafArea)
    return false;
  uint64_t recordMask = recordBits == 32 ? 0xFFFFFFFFull : (uint64_t(1) << recordBits) - 1;
  uint64_t dupMask = (1u << dupBits) - 1, trailMask = (1u << trailBits) - 1;
  // 256 bytes cover the longest key, 240.
  uint8_t key[256];
  const uint8_t pad = PadByte();
  uint32_t filled = 0;  // key[0, filled) holds the last key without its trail
  // floor is the end of the descriptors. Key bytes must stay at or above it.
  uint32_t tail = kPage, floor = 24 + count * bpe;
  const uint8_t* descriptor = bytes + 24;
  if constexpr (kStop) {
    page.raw.assign(bytes, bytes + kPage);
    // lazyAt equal to count means no entry has stopped the search yet. It becomes the entry's
    // index once one does.
    page.lazyAt = static_cast<int32_t>(count);
    page.lazySearch = stop->serial;
  }
  const bool text = keyType_ == 'C';
  // How many leading bytes of the key sought and of key[0, filled) agree:
  // a key keeps the first dup bytes of the one before, so only its new
  // bytes are compared.
  uint32_t common = 0;
  const uint8_t* sought = kStop ? stop->key->data() : nullptr;
  const uint32_t soughtLength = kStop ? stop->key->length() : 0;
  // Keeps only this descriptor's bytes out of the eight-byte read.
  const uint64_t descriptorMask = bpe == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bpe)) - 1;
  const uint8_t* const wideEnd = bytes + kPage - 8;  // descriptors read eight bytes at a time up to here
  for (uint32_t i = 0; i < count; ++i, descriptor += bpe) {
    uint64_t d = 0;
    // The wide read is used only while eight bytes stay inside the page. The last descriptors are
    // read byte by byte.
    if (descriptor <= wideEnd)
      d = GetLE64(descriptor) & descriptorMask;
    else
      for (uint32_t b = 0; b < bpe; ++b) d |= uint64_t(descriptor[b]) << (8 * b);
    uint32_t record = uint32_t(d & recordMask);
    uint32_t dup = uint32_t((d >> recordBits) & dupMask);
    uint32_t trail = uint32_t((d >> (recordBits + dupBits)) & trailMask);
    // A prefix plus pad longer than the key can only come from a damaged page.
    if (dup + trail > L) return false;
    uint32_t stored = L - dup - trail;
    if (tail < floor + stored) return false;
    tail -= stored;
    // A key may share dropped pad bytes of the one before: they are put in
    // only when it does (key holds pad bytes up to the first key's length).
    if (kStop && page.lazyAt != static_cast<int32_t>(count)) continue;  // stopped: checks only
    if constexpr (kStop) common = std::min(common, std::min(dup, filled));  // key[common, ...) changes here
    // A key can share more bytes than the last one kept, because that key's trailing pad was not
    // stored. The gap is filled with pad.
    if (dup > filled) std::memset(key + filled, pad, dup - filled);
    std::memcpy(key + dup, bytes + tail, stored);
    filled = L - trail;
    if constexpr (kStop) {
      const uint32_t limit = std::min(soughtLength, filled);
      while (common < limit && sought[common] == key[common]) ++common;
      uint32_t n = filled;  // as Restore takes the key
      while (n > 0 && key[n - 1] == pad) --n;
      const int c = CompareStoredFrom(*stop, key, n, text, static_cast<int32_t>(record), common);
      // While the comparison is positive the search goes on. The first entry that compares at or
      // below zero is where it stops, with lazyResult -1 or 0.
      if (c > 0) continue;
      page.lazyAt = static_cast<int32_t>(i);
      page.lazyResult = static_cast<int8_t>(c < 0 ? -1 : 0);
      RecordFound(static_cast<int32_t>(record));
    }
    TxbIndexKeyData& e = page.entries[i];
    // key[0, filled) is the key without its trail, which is known to be padding.
    Restore(key, filled, e);  // the trail is known to be padding
    e.set_exact(false);
    e.recordNumber = static_cast<int32_t>(record);
    // In a leaf, the pointer is the record number.
    e.pointer = record;
  }
  return true;
}

// The largest record number the page must encode, which sets the descriptor width. Directory
// entries are header positions, so the file size and four pages also count; table tags count the
// table's record count.
uint64_t TxbCDXTag::MaxRecordFor(const TxbIndexKey& page) const {
  uint64_t most = 0;
  for (const TxbIndexKeyData& e : page.entries) most = std::max<uint64_t>(most, uint32_t(e.recordNumber));
  if (directory_) return std::max<uint64_t>({most, uint64_t(File()->File()->FileSize()), uint64_t(kPage) * 4});
  if (File()->Table()) most = std::max<uint64_t>(most, uint64_t(std::max(File()->Table()->RecordCount(), 0)));
  return most;
}

uint32_t TxbCDXTag::StoredLength(const TxbVariant& key) const {
  uint32_t n = std::min<uint32_t>(key.length(), keyLength_);
  const uint8_t pad = PadByte();
  while (n > 0 && key.data()[n - 1] == pad) --n;
  return n;
}

// The bytes entries [from, to) take in an encoded leaf: each entry's bytes after the prefix it
// shares with the previous one, plus a descriptor. Entry from is counted in full.
uint32_t TxbCDXTag::LeafBytes(const TxbIndexKey& page, size_t from, size_t to, uint32_t bytesPerEntry) const {
  uint32_t total = 0;
  // Entries of a search-decoded page may not be decoded yet.
  page.DecodeRest();  // the entries are read straight below
  if (!General()) {
    // The stored form is the key's first StoredLength bytes: no copies.
    const uint8_t* previous = nullptr;
    uint32_t previousLength = 0;
    for (size_t i = from; i < to; ++i) {
      const TxbIndexKeyData& key = page.entries[i];
      const uint32_t n = StoredLength(key);
      uint32_t dup = 0;
      if (previous)
        while (dup < n && dup < previousLength && key.data()[dup] == previous[dup]) ++dup;
      total += n - dup + bytesPerEntry;
      previous = key.data();
      previousLength = n;
    }
    return total;
  }
  std::string previous;
  for (size_t i = from; i < to; ++i) {
    std::string s = Stored(page.entries[i]);
    size_t dup = 0;
    if (i > from)
      while (dup < s.size() && dup < previous.size() && s[dup] == previous[dup]) ++dup;
    total += uint32_t(s.size() - dup) + bytesPerEntry;
    previous = std::move(s);
  }
  return total;
}

// The check uses kLeafFull, not the whole leaf area, leaving room before the hard limit.
// Descriptors alone and descriptors with key bytes must both fit.
bool TxbCDXTag::Fits(const TxbIndexKey& page) const {
  if (!page.IsLeaf()) return page.Count() <= InteriorMax();
  TxbCdxLeafParams p = TxbCdxLeafParams::For(keyLength_, MaxRecordFor(page));
  return page.Count() * p.bytesPerEntry <= kLeafFull && LeafBytes(page, 0, page.Count(), p.bytesPerEntry) <= kLeafFull;
}

// How many of the page's first entries go to a new page in a split.
size_t TxbCDXTag::SplitPoint(const TxbIndexKey& page, uint32_t bytesPerEntry) const {
  size_t count = page.Count();
  // The larger half of an interior page moves: 7 entries send 4 to the new page.
  if (!page.IsLeaf()) return std::min<size_t>(count - count / 2, InteriorMax());
  // LeafBytes(page, 0, k + 1) grows by the bytes of entry k alone: summed
  // as it goes instead of again for every k.
  size_t k = 1;
  uint32_t total = LeafBytes(page, 0, 1, bytesPerEntry);
  while (k + 1 < count) {
    // The difference is entry k's bytes given entry k-1 as its prefix source, so each step adds
    // one entry's cost.
    total += LeafBytes(page, k - 1, k + 1, bytesPerEntry) - LeafBytes(page, k - 1, k, bytesPerEntry);
    // k counts the entries before the one that takes the total to kLeafHalf, and it stays between
    // 1 and count-1, so both pages keep entries.
    if (total >= kLeafHalf) break;
    ++k;
  }
  return k;
}

// Encodes against the full leaf area. Callers reach it once the page is known to fit.
void TxbCDXTag::Encode(const TxbIndexKey& page, bool root, uint8_t* out) const {
  EncodeWithin(page, root, out, TxbCDXTag::kLeafArea);
}

// Leaves are measured against kLeafFull, the same limit Fits uses.
bool TxbCDXTag::EncodeIfFits(const TxbIndexKey& page, bool root, uint8_t* out) const {
  if (!page.IsLeaf()) {
    if (page.Count() > InteriorMax()) return false;
    Encode(page, root, out);
    return true;
  }
  return EncodeWithin(page, root, out, kLeafFull);
}

bool TxbCDXTag::EncodeWithin(const TxbIndexKey& page, bool root, uint8_t* out, uint32_t budget) const {
  // Reserved up front so that no reallocation moves strings whose data the raws point at. Short
  // strings keep their bytes inside the object.
  std::vector<std::string> stored;  // GENERAL keys only: their accents change
  std::vector<Raw> raws;
  stored.reserve(General() ? page.Count() : 0);
  raws.reserve(page.Count());
  for (const TxbIndexKeyData& e : page.entries) {
    if (!General()) {
      raws.push_back({e.data(), StoredLength(e), uint32_t(e.recordNumber), e.pointer});
      continue;
    }
    stored.push_back(Stored(e));
    raws.push_back({reinterpret_cast<const uint8_t*>(stored.back().data()), uint32_t(stored.back().size()),
                    uint32_t(e.recordNumber), e.pointer});
  }
  // A sibling of 0 is written as kNone.
  uint32_t left = page.leftSibling ? page.leftSibling : kNone;
  uint32_t right = page.rightSibling ? page.rightSibling : kNone;
  if (page.IsLeaf())
    return EncodeLeaf(raws.data(), raws.size(), keyLength_, TxbCdxLeafParams::For(keyLength_, MaxRecordFor(page)),
                      uint16_t(root ? 3 : 2), left, right, out, budget);
  EncodeInterior(raws.data(), raws.size(), keyLength_, PadByte(), uint16_t(root ? 1 : 0), left, right, out);
  return true;
}

// Encodes into the tag's page_ scratch buffer, overwriting what it held.
void TxbCDXTag::WriteRaw(const TxbIndexKey& page, bool root) {
  Encode(page, root, page_);
  File()->WriteBlock(page.pageNumber, page_, kPage);
}

// Sets the right sibling of the page at position (when it is a page).
void TxbCDXTag::LinkRight(uint32_t position, uint32_t right) {
  uint8_t buffer[kPage];
  // Skips positions that are invalid or unreadable, and blocks whose attributes are not those of a
  // page.
  if (!ValidPagePosition(position) || !File()->ReadBlock(position, buffer, kPage) || GetLE16(buffer) > 3) return;
  PutLE32(buffer + 8, right);
  File()->WriteBlock(position, buffer, kPage);
}

// Writes a changed page, splitting it until its pieces fit. A root overflow adds a level under the
// root; any other overflow moves front entries to a new left sibling and adds their separator to
// the parent.
void TxbCDXTag::WritePage(TxbIndexKey& page) {
  page.DecodeRest();
  // The key a parent keeps for a child: a copy of the child's last entry, pointing at the child's
  // page.
  auto separator = [](const TxbIndexKey& p) {
    TxbIndexKeyData sep;
    const TxbIndexKeyData& last = p.At(p.Count() - 1);
    sep.Assign(&last);
    sep.recordNumber = last.recordNumber;
    sep.pointer = p.pageNumber;
    return sep;
  };
  auto newPosition = [this] {
    int64_t at = File()->NewPage();
    // A page position of 0 or less is treated as a corrupt file.
    if (at <= 0) RaiseCorrupt();
    return static_cast<uint32_t>(at);
  };
  if (page.pageNumber == 0) page.pageNumber = newPosition();
  if (page.leftSibling == 0) page.leftSibling = kNone;
  if (page.rightSibling == 0) page.rightSibling = kNone;
  bool root = page.parent == nullptr;
  if (root) {
    // The root keeps its position: when it overflows, its entries move to
    // new pages one level down and it holds their separators.
    while (!Fits(page)) {
      TxbIndexKey rest(this);
      rest.kind = page.IsLeaf() ? TxbIndexKey::kLeaf : TxbIndexKey::kInterior;
      rest.entries = std::move(page.entries);
      std::vector<std::unique_ptr<TxbIndexKey>> pieces;
      for (bool last = false; !last;) {
        auto piece = std::make_unique<TxbIndexKey>(this);
        piece->kind = rest.kind;
        // The last piece takes everything left once the remainder fits.
        last = Fits(rest);
        size_t k = last ? rest.Count()
                        : SplitPoint(rest, TxbCdxLeafParams::For(keyLength_, MaxRecordFor(rest)).bytesPerEntry);
        piece->entries.assign(std::make_move_iterator(rest.entries.begin()),
                              std::make_move_iterator(rest.entries.begin() + k));
        rest.entries.erase(rest.entries.begin(), rest.entries.begin() + k);
        pieces.push_back(std::move(piece));
      }
      // Positions are taken only after the split, so each piece can name both neighbours.
      for (auto& piece : pieces) piece->pageNumber = newPosition();
      page.entries.clear();
      for (size_t i = 0; i < pieces.size(); ++i) {
        pieces[i]->leftSibling = i ? pieces[i - 1]->pageNumber : kNone;
        pieces[i]->rightSibling = i + 1 < pieces.size() ? pieces[i + 1]->pageNumber : kNone;
        WriteRaw(*pieces[i], false);
        page.entries.push_back(separator(*pieces[i]));
      }
      page.kind = TxbIndexKey::kInterior;
      page.position = 0;
      page.leftSibling = page.rightSibling = kNone;
    }
    // The root is written with the root attribute and keeps its old position.
    WriteRaw(page, true);
    return;
  }
  // Mostly the page still fits after a change: it is encoded once, the
  // fit read off the encoding, and only a page that does not fit is split.
  while (!EncodeIfFits(page, false, page_)) {
    size_t k = SplitPoint(page, TxbCdxLeafParams::For(keyLength_, MaxRecordFor(page)).bytesPerEntry);
    TxbIndexKey front(this);
    front.kind = page.kind;
    front.entries.assign(std::make_move_iterator(page.entries.begin()),
                         std::make_move_iterator(page.entries.begin() + k));
    page.entries.erase(page.entries.begin(), page.entries.begin() + k);
    front.pageNumber = newPosition();
    front.leftSibling = page.leftSibling;
    front.rightSibling = page.pageNumber;
    WriteRaw(front, false);
    // The old left neighbour must now point right to the new front page.
    if (page.leftSibling != kNone) LinkRight(page.leftSibling, front.pageNumber);
    page.leftSibling = front.pageNumber;
    TxbIndexKey* parent = page.parent;
    // The separator goes in before this page's entry in the parent, and the position is advanced
    // so it still names this page's entry. The parent is written later, being dirty.
    parent->Insert(parent->position, separator(front));
    ++parent->position;
    parent->dirty = true;
    // The page's current entry index moves back by the k entries that left, clamped at 0.
    page.position = std::max(0, page.position - static_cast<int32_t>(k));
  }
  File()->WriteBlock(page.pageNumber, page_, kPage);
}

// --- Header -------------------------------------------------------------------

bool TxbCDXTag::LoadHeader() {
  // Header fields: root at 0, counter at 8, key length at 12, options at 14, collation name at
  // 494, descending flag at 502, expression lengths at 504 and 506, expression text from 512.
  uint8_t h[kHeaderSize];
  if (!File()->ReadBlock(headerPosition_, h, kHeaderSize)) return false;
  uint32_t root = GetLE32(h);
  uint32_t length = GetLE16(h + 12);
  uint8_t options = h[14];
  int64_t size = File()->File()->FileSize();
  // The root must be a valid page that lies wholly inside the file.
  if (length < 1 || length > 240 || !ValidPagePosition(root) || int64_t(root) + kPage > size) return false;
  uint32_t keyField = GetLE16(h + 504), forField = GetLE16(h + 506);
  // Each stored length includes its terminating NUL, so it is at least 1, and both must fit the
  // 512-byte expression area.
  if (keyField < 1 || forField < 1 || keyField + forField > 512) return false;
  auto text = [&](uint32_t at, uint32_t n) {
    const char* p = reinterpret_cast<const char*>(h + at);
    return std::string(p, strnlen(p, n));
  };
  // strnlen stops at a NUL inside the stated length, so padding never enters the text.
  std::string key = text(512, keyField - 1), forText = text(512 + keyField, forField - 1);
  bool directory = (options & kDirectory) != 0;
  // The directory bit must match the kind of tag being opened, and an ordinary tag needs a key
  // expression.
  if (directory != directory_ || (!directory && key.empty())) return false;
  rootPage_ = root;
  changeCounter_ = GetLE32(h + 8);
  options_ = options;
  unique_ = options & kUnique;
  keyExpression_ = key;
  forExpression_ = (options & kHasFor) ? forText : std::string();
  uint16_t descending = GetLE16(h + 502);
  ascending_ = descending == 0;
  reversedNavigation_ = descending != 0;
  descendingOrder_ = false;
  // The directory always keys with MACHINE, whatever its name field holds.
  collation_ = directory ? TxbCdxCollation::kMachine
                         : CdxCollationFromName(std::string_view(reinterpret_cast<const char*>(h + 494), 8));
  collationName_.assign(reinterpret_cast<const char*>(h + 494), strnlen(reinterpret_cast<const char*>(h + 494), 8));
  // The key type starts as 'C'. A trial evaluation of the key expression turns it into 'N', 'D' or
  // 'I', and a failed evaluation leaves it as 'C'.
  keyType_ = 'C';
  keyLength_ = uint16_t(length);
  if (!directory) {
    PrepareKeyExpression();
    TxbVariant trial;
    if (EvaluateKey(trial)) {
      switch (trial.kind()) {
        case TxbVariantKind::kDouble: keyType_ = 'N'; break;
        case TxbVariantKind::kDate: keyType_ = 'D'; break;
        case TxbVariantKind::kInteger: keyType_ = 'I'; break;
        default: break;
      }
    }
  }
  // The shape is set straight from the header length, not through SetKeyShape, so a GENERAL length
  // is not doubled a second time.
  keyLength_ = uint16_t(length);
  itemSize_ = uint16_t(length + 8);
  maxItems_ = 0xFFFF;
  halfPage_ = uint16_t(InteriorMax() / 2);
  // A character tag with a non-MACHINE collation sets the file's collation, unless the file is
  // already marked 2 (GENERAL).
  if (collation_ != TxbCdxCollation::kMachine && !directory_ && keyType_ == 'C' && File()->Collation() != 2)
    File()->SetCollation(static_cast<uint8_t>(collation_));
  headerDirty_ = false;
  return true;
}

void TxbCDXTag::ReadHeader() {
  if (!LoadHeader()) Cdx()->RaiseCorrupt();
}

void TxbCDXTag::WriteHeader() {
  uint8_t h[kHeaderSize];
  std::memset(h, 0, sizeof h);
  std::string forText = hasFor_ ? forExpression_ : std::string();
  // Both expressions and their NULs must fit the 512-byte area.
  if (keyExpression_.size() + forText.size() + 2 > 512)
    RaiseEngineError(err::kMessageOnly, 0, Msg(TxbMsg::kInvalidIndexExpression));
  PutLE32(h, rootPage_);
  uint32_t counter = changeCounter_;
  // Directory and single-file headers carry the file-wide counter, never less than the value on
  // disk.
  if (directory_ || Cdx()->Kind() == TxbCDXFile::kSingleFile) counter = std::max(counter, Cdx()->ReadCounter());
  PutLE32(h + 8, counter);
  PutLE16(h + 12, keyLength_);
  // The unique and FOR bits are derived again from the current state rather than kept from the old
  // options.
  uint8_t options = options_ & ~(kUnique | kHasFor);
  if (unique_) options |= kUnique;
  if (!forText.empty()) options |= kHasFor;
  h[14] = options;
  h[15] = General() ? 2 : 1;
  // An unknown collation keeps the name as read, so it survives a rewrite.
  std::string name = collation_ == TxbCdxCollation::kUnknown ? collationName_ : CdxCollationName(collation_);
  if (directory_ && collation_ != TxbCdxCollation::kRussian) name.clear();
  // At most 7 characters are copied, and the rest of the zeroed field ends the name.
  std::memcpy(h + 494, name.data(), std::min<size_t>(name.size(), 7));
  PutLE16(h + 502, ascending_ ? 0 : 1);
  PutLE16(h + 504, uint16_t(keyExpression_.size() + 1));
  PutLE16(h + 506, uint16_t(forText.size() + 1));
  PutLE16(h + 510, uint16_t(keyExpression_.size() + 1));
  std::memcpy(h + 512, keyExpression_.data(), keyExpression_.size());
  // The FOR text follows the NUL after the key expression.
  std::memcpy(h + 512 + keyExpression_.size() + 1, forText.data(), forText.size());
  File()->WriteBlock(headerPosition_, h, kHeaderSize);
  headerDirty_ = false;
}

// The key source comes from the file's factory. The directory and files without a factory get
// none.
void TxbCDXTag::PrepareKeyExpression() {
  const auto& factory = Cdx()->keySources_;
  std::unique_ptr<TxbIndexKeySource> source;
  if (factory && !directory_) source = factory(keyExpression_, forExpression_);
  SetKeySource(std::move(source));
  hasFor_ = !forExpression_.empty();
}

// --- Definition and builds -----------------------------------------------------

int TxbCDXTag::Define(const std::string& name, const std::string& keyExpression, const std::string& forExpression,
                      bool ascending, bool unique) {
  name_ = name;
  keyExpression_ = keyExpression;
  forExpression_ = forExpression;
  ascending_ = ascending;
  reversedNavigation_ = !ascending;
  descendingOrder_ = false;
  unique_ = unique;
  hasFor_ = !forExpression.empty();
  if (directory_) {
    SetKeyShape('C', 10);
    WriteEmptyRoot();
    return 0;
  }
  PrepareKeyExpression();
  TxbVariant trial;
  if (!EvaluateKey(trial)) RaiseEngineError(err::kMessageOnly, 0, Msg(TxbMsg::kInvalidIndexExpression));
  switch (trial.kind()) {
    case TxbVariantKind::kDouble: SetKeyShape('N', 8); break;
    case TxbVariantKind::kDate: SetKeyShape('D', 8); break;
    case TxbVariantKind::kInteger: SetKeyShape('I', 11); break;
    case TxbVariantKind::kLogical: SetKeyShape('C', 1); break;
    default: SetKeyShape('C', static_cast<uint16_t>(std::min<size_t>(trial.AsText().size(), 240))); break;
  }
  Build();
  return 0;
}

void TxbCDXTag::Rebuild() {
  Release();
  Build();
}

// Writes a single empty leaf as the root and stores its position in the header.
void TxbCDXTag::WriteEmptyRoot() {
  Release();
  TxbIndexKey root(this);
  root.kind = TxbIndexKey::kLeaf;
  int64_t at = File()->NewPage();
  if (at <= 0) RaiseCorrupt();
  root.pageNumber = static_cast<uint32_t>(at);
  root.leftSibling = root.rightSibling = kNone;
  WriteRaw(root, true);
  rootPage_ = root.pageNumber;
  headerDirty_ = true;
  WriteHeader();
}

// Bottom-up writer: leaves are filled until the next key might not fit, each
// full page sends its last key one level up, and the single page of the
// highest level becomes the root. Positions are reserved before pages are
// written so that every page can name its right neighbour.
void TxbCDXTag::WriteSorted(TxbSort& sort) {
  Release();
  TxbIndexTableLink* table = File()->Table();
  uint64_t records = table ? uint64_t(std::max(table->RecordCount(), 0)) : 0;
  // The record count of the table, at least 1, sets how wide the leaf descriptors are.
  TxbCdxLeafParams params = TxbCdxLeafParams::For(keyLength_, std::max<uint64_t>(records, 1));
  // A leaf closes once its free space drops below this worst case for one more key. Example:
  // keyLength 10 and 3 bytes per entry give 21, doubled for GENERAL.
  uint32_t threshold = params.bytesPerEntry + keyLength_ + 8;
  if (General() || File()->Collation() == 2) threshold *= 2;
  uint32_t L = keyLength_, maxInterior = InteriorMax();
  auto reserve = [this] {
    int64_t at = File()->NewPage();
    if (at <= 0) RaiseCorrupt();
    return static_cast<uint32_t>(at);
  };

  struct Level {
    std::vector<std::string> keys;
    std::vector<uint32_t> records, children;
    uint32_t position = 0, left = kNone;
    // The count of pages of this level already written. A top level that has written none is the
    // root.
    int closed = 0;
  };
  std::vector<Level> levels(1);
  uint32_t leafFree = kLeafArea;
  uint8_t out[kPage];

  auto write = [&](Level& level, bool leaf, bool root, uint32_t right) {
    std::vector<Raw> raws(level.keys.size());
    for (size_t i = 0; i < raws.size(); ++i)
      raws[i] = {reinterpret_cast<const uint8_t*>(level.keys[i].data()), uint32_t(level.keys[i].size()),
                 level.records[i], leaf ? 0 : level.children[i]};
    if (leaf)
      EncodeLeaf(raws.data(), raws.size(), L, params, uint16_t(root ? 3 : 2), root ? kNone : level.left,
                 root ? kNone : right, out);
    else
      EncodeInterior(raws.data(), raws.size(), L, PadByte(), uint16_t(root ? 1 : 0), root ? kNone : level.left,
                     root ? kNone : right, out);
    File()->WriteBlock(level.position, out, kPage);
  };
  // Declared as std::function because close and push call each other.
  std::function<void(size_t, std::string&&, uint32_t, uint32_t, bool)> push;
  // Closes the open page of a level: written with its right neighbour (a
  // reserved position when more keys follow), last key sent up.
  auto close = [&](size_t k, bool more) {
    Level& level = levels[k];
    // The right neighbour is reserved before writing, so the page can name it.
    uint32_t right = more ? reserve() : kNone;
    write(level, k == 0, false, right);
    std::string last = level.keys.back();
    uint32_t record = level.records.back(), position = level.position;
    level.left = position;
    // The next page of this level goes at the reserved position.
    level.position = right == kNone ? 0 : right;
    level.keys.clear();
    level.records.clear();
    level.children.clear();
    ++level.closed;
    if (k == 0) leafFree = kLeafArea;
    // The page's last key goes one level up as the separator of its position.
    push(k + 1, std::move(last), record, position, more);
  };
  push = [&](size_t k, std::string&& key, uint32_t record, uint32_t child, bool more) {
    if (levels.size() <= k) levels.resize(k + 1);
    Level& level = levels[k];
    if (level.position == 0) level.position = reserve();
    level.keys.push_back(std::move(key));
    level.records.push_back(record);
    level.children.push_back(child);
    // An interior level closes at maxInterior keys only when more keys follow. Otherwise it waits
    // for the final close.
    if (more && level.keys.size() >= maxInterior) close(k, true);
  };

  TxbVariant key, next;
  int32_t record = 0, nextRecord = 0;
  // One key of look-ahead: have tells close whether another key follows and so whether a right
  // neighbour must be reserved.
  bool have = sort.Next(next, nextRecord);
  int64_t n = 0;
  while (have) {
    key.Assign(&next);
    record = nextRecord;
    have = sort.Next(next, nextRecord);
    std::string s = Stored(key);
    Level& leaf = levels[0];
    if (leaf.position == 0) leaf.position = reserve();
    size_t dup = 0;
    if (!leaf.keys.empty()) {
      const std::string& previous = leaf.keys.back();
      while (dup < s.size() && dup < previous.size() && s[dup] == previous[dup]) ++dup;
    }
    // Counts the leaf the same way EncodeLeaf does: only the bytes after the shared prefix, plus a
    // descriptor.
    leafFree -= uint32_t(s.size() - dup) + params.bytesPerEntry;
    leaf.keys.push_back(std::move(s));
    leaf.records.push_back(uint32_t(record));
    if (leafFree < threshold) close(0, have);
    if (table) table->Progress(TxbProgressStage::kWriteKeys, ++n, 0);
  }
  // Close every level from the bottom; the top one is the root.
  for (size_t k = 0;; ++k) {
    Level& level = levels[k];
    bool top = k + 1 == levels.size() && level.closed == 0;
    if (top) {
      // A tag with no keys at all still gets an empty leaf root.
      if (level.position == 0) level.position = reserve();  // an empty tag
      write(level, k == 0, true, kNone);
      rootPage_ = level.position;
      break;
    }
    if (!level.keys.empty()) close(k, false);
  }
  headerDirty_ = true;
  WriteHeader();
}

// --- File ---------------------------------------------------------------------

TxbCDXFile::TxbCDXFile(TxbIndexTableLink* table, std::unique_ptr<TxbFile> file, const Options& options)
    : TxbIndexFile(table, std::move(file)), kind_(options.kind), keySources_(options.keySources) {
  InstallCdxCollationTables();
  orderByRecordNumber_ = true;
  oemText_ = options.oemText;
  // A collation outside 1..3 falls back to 1, MACHINE.
  collation_ = options.collation >= 1 && options.collation <= 3 ? options.collation : 1;
  // Up to 16 MB of pages: the leaves of a million 30-character keys stay in
  // memory for repeated seeks. Attribute bit 2 marks a leaf.
  KeepPages(512, 32768, [](const uint8_t* page) { return (page[0] & 2) != 0; });
}

TxbCDXFile::~TxbCDXFile() {
  // The tags write their pages and headers through this object, so they go
  // while it is still whole, not from the base class destructor.
  for (auto& tag : tags_) {
    try {
      tag->Release();
    } catch (...) {
    }
  }
  tags_.clear();
  if (directory_) {
    try {
      directory_->Release();
    } catch (...) {
    }
  }
}

void TxbCDXFile::RaiseCorrupt() {
  std::string text = FormatMessage(Msg(TxbMsg::kIndexFileHadErrorsOnOpenUnknown), {FileName()});
  ReportError(err::kUnknownIndexType, ctx::kIndexOpen, text);
  RaiseEngineError(err::kUnknownIndexType, ctx::kIndexOpen, text);  // should the report return
}

// Load reads the headers and creates the tags. If it throws, the unique_ptr frees the object.
std::unique_ptr<TxbCDXFile> TxbCDXFile::Open(TxbIndexTableLink* table, const std::string& path,
                                             const Options& options) {
  auto file = std::make_unique<TxbFile>(path, options.shared, options.writable);
  file->Open();
  std::unique_ptr<TxbCDXFile> index(new TxbCDXFile(table, std::move(file), options));
  index->Load();
  return index;
}

std::unique_ptr<TxbCDXFile> TxbCDXFile::Create(TxbIndexTableLink* table, const std::string& path,
                                               const Options& options) {
  auto file = std::make_unique<TxbFile>(path, options.shared, true);
  file->Create();
  std::unique_ptr<TxbCDXFile> index(new TxbCDXFile(table, std::move(file), options));
  index->InitEmpty();
  return index;
}

std::unique_ptr<TxbCDXTag> TxbCDXFile::NewTag(uint32_t headerPosition) {
  return std::make_unique<TxbCDXTag>(this, headerPosition, false);
}

// Pages start at 0, so a compound file's directory header takes the first two pages, and defining
// it writes its empty root after them.
void TxbCDXFile::InitEmpty() {
  nextPage_ = 0;
  counter_ = 0;
  if (kind_ != kCompoundFile) return;
  int64_t header = NewPage();
  NewPage();
  directory_ = std::make_unique<TxbCDXTag>(this, static_cast<uint32_t>(header), true);
  // The directory keys with RUSSIAN only when the file's collation is 3, and with MACHINE
  // otherwise.
  directory_->collation_ = collation_ == 3 ? TxbCdxCollation::kRussian : TxbCdxCollation::kMachine;
  directory_->Define("", "", "", true, false);
}

// Caps the directory walk in proportion to the file size, so a damaged tree that loops ends in an
// error.
uint64_t TxbCDXFile::WalkLimit() { return (uint64_t(std::max<int64_t>(File()->FileSize(), 0)) / 512 + 1) * 170; }

void TxbCDXFile::Load() {
  opening_ = true;
  int64_t size = File()->FileSize();
  uint8_t head[16];
  if (size < TxbCDXTag::kHeaderSize || !ReadBlock(0, head, sizeof head)) RaiseCorrupt();
  if (kind_ == kSingleFile) {
    // An older, non-compact header is only reported, and loading goes on.
    if (head[14] < TxbCDXTag::kCompact) {
      ReportError(err::kMessageOnly, ctx::kIndexOpen, Msg(TxbMsg::kOnlyCompactIDXFileSupported));
    }
    auto tag = NewTag(0);
    if (!tag->LoadHeader()) RaiseCorrupt();
    std::string base = FileName();
    // The single tag is named after the file, without extension and in upper case.
    base = base.substr(0, base.find_last_of('.'));
    for (char& c : base) c = char(std::toupper(static_cast<unsigned char>(c)));
    tag->name_ = base;
    counter_ = tag->changeCounter_;
    AddTag(std::move(tag));
  } else {
    directory_ = std::make_unique<TxbCDXTag>(this, 0, true);
    if (!directory_->LoadHeader()) RaiseCorrupt();
    counter_ = directory_->changeCounter_;
    uint64_t limit = WalkLimit(), seen = 0;
    std::vector<std::pair<std::string, uint32_t>> entries;
    // Each directory entry's record number is the header position of a tag.
    for (int32_t r = directory_->Move(TxbIndexTag::kFirst); r != 0; r = directory_->Move(TxbIndexTag::kNext)) {
      if (++seen > limit) RaiseCorrupt();
      uint32_t position = static_cast<uint32_t>(r);
      // A header position must be page-aligned, past the file header, with its whole header inside
      // the file.
      if (position % 512 != 0 || position < 1024 || int64_t(position) + TxbCDXTag::kHeaderSize > size)
        RaiseCorrupt();
      // The same header position twice means a corrupt directory.
      for (const auto& e : entries)
        if (e.second == position) RaiseCorrupt();
      std::string name = directory_->Current().AsText();
      while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
      entries.emplace_back(name, position);
    }
    // The directory walk is released before the tags read their own headers.
    directory_->Release();
    for (const auto& [name, position] : entries) {
      auto tag = NewTag(position);
      tag->name_ = name;
      if (!tag->LoadHeader()) RaiseCorrupt();
      AddTag(std::move(tag));
    }
  }
  opening_ = false;
  opened_ = true;
}

// A negative nextPage_ means the end is unknown. It is taken from the file size rounded up to 512,
// at least the header size: a size of 1500 gives 1536.
int64_t TxbCDXFile::NewPage() {
  if (nextPage_ < 0) {
    int64_t size = File()->FileSize();
    nextPage_ = std::max<int64_t>((size + 511) / 512 * 512, TxbCDXTag::kHeaderSize);
  }
  int64_t at = nextPage_;
  // Positions are kept as 32-bit values, so allocation stops below that limit.
  if (at > 0x7FFFF000) RaiseCorrupt();  // positions are 32-bit
  nextPage_ += 512;
  return at;
}

// The file-wide counter is at offset 8. A failed read returns the cached value.
uint32_t TxbCDXFile::ReadCounter() {
  uint8_t b[4] = {0, 0, 0, 0};
  if (!ReadBlock(8, b, 4)) return counter_;
  return GetLE32(b);
}

// The first 10 characters, without trailing blanks and in upper case, to match the 10-byte
// directory keys.
std::string TxbCDXFile::NameKey(const std::string& name) const {
  std::string key = name.substr(0, 10);
  while (!key.empty() && key.back() == ' ') key.pop_back();
  for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

// The entry is deleted only when the seek lands on this exact header position.
void TxbCDXFile::RemoveFromDirectory(const std::string& nameKey, uint32_t headerPosition) {
  TxbIndexKeyData key;
  key.SetText(nameKey);
  key.recordNumber = static_cast<int32_t>(headerPosition);
  if (directory_->Seek(key) == static_cast<int32_t>(headerPosition)) directory_->DeleteCurrent();
  directory_->Release();
}

void TxbCDXFile::AddToDirectory(const std::string& nameKey, uint32_t headerPosition) {
  TxbIndexKeyData key;
  key.SetText(nameKey);
  key.recordNumber = static_cast<int32_t>(headerPosition);
  key.pointer = headerPosition;
  directory_->AddKey(key);
  directory_->Release();
}

// A single-tag file is truncated and rebuilt with the one tag. In a compound file the new tag is
// built completely before an old tag of the same name is removed, so a failed build leaves the old
// tag in place.
int TxbCDXFile::CreateTag(const std::string& name, const std::string& keyExpression,
                          const std::string& forExpression, bool ascending, bool unique, int collation, int kind) {
  // Anything but the three known collations is built and recorded as
  // MACHINE, so the tag reopens exactly as it was built.
  TxbCdxCollation c = collation == 2   ? TxbCdxCollation::kGeneral
                      : collation == 3 ? TxbCdxCollation::kRussian
                                       : TxbCdxCollation::kMachine;
  collation_ = static_cast<uint8_t>(c);
  if (kind_ == kSingleFile) {
    for (auto& t : tags_) t->Release();
    tags_.clear();
    Truncate(0);
    nextPage_ = 0;
    // After truncation the header goes at position 0 and takes two pages.
    auto tag = NewTag(static_cast<uint32_t>(NewPage()));
    NewPage();
    tag->collation_ = c;
    TxbCDXTag* t = static_cast<TxbCDXTag*>(AddTag(std::move(tag)));
    // An empty name uses the file name.
    t->Define(NameKey(name.empty() ? FileName() : name), keyExpression, forExpression, ascending, unique);
    return 0;
  }
  std::string nameKey = NameKey(name);
  if (nameKey.empty()) RaiseEngineError(err::kMessageOnly, 0, Msg(TxbMsg::kCannotFindIndexTag));
  uint32_t header = static_cast<uint32_t>(NewPage());
  NewPage();
  auto tag = NewTag(header);
  tag->collation_ = c;
  TxbCDXTag* created = static_cast<TxbCDXTag*>(AddTag(std::move(tag)));
  try {
    created->Define(nameKey, keyExpression, forExpression, ascending, unique);
    created->Release();
  } catch (...) {
    // The failed tag is the last one in tags_ and is dropped before the error goes on.
    tags_.pop_back();
    throw;
  }
  // The new tag is complete: now it takes the place of an old one.
  for (size_t i = 0; i + 1 < tags_.size(); ++i) {
    auto* old = static_cast<TxbCDXTag*>(tags_[i].get());
    if (NameKey(old->Name()) == nameKey) {
      old->Release();
      RemoveFromDirectory(nameKey, old->HeaderPosition());
      tags_.erase(tags_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  AddToDirectory(nameKey, header);
  return 0;
}

// Only compound files delete tags, and names match case-insensitively. Removing the last tag
// reindexes, which resets the file to an empty directory.
int TxbCDXFile::DeleteTag(const std::string& name) {
  if (kind_ != kCompoundFile) return 0;
  for (size_t i = 0; i < tags_.size(); ++i) {
    auto* tag = static_cast<TxbCDXTag*>(tags_[i].get());
    if (strcasecmp(tag->Name().c_str(), name.c_str()) != 0) continue;
    tag->Release();
    RemoveFromDirectory(NameKey(tag->Name()), tag->HeaderPosition());
    tags_.erase(tags_.begin() + static_cast<std::ptrdiff_t>(i));
    if (tags_.empty()) Reindex();
    return 1;
  }
  return 0;
}

void TxbCDXFile::Reindex() {
  for (auto& t : tags_) t->Release();
  if (kind_ == kSingleFile) {
    if (tags_.empty()) return;
    // The file is cut back to the header and one page, and page allocation restarts at 1024.
    Truncate(1536);
    nextPage_ = 1024;
    static_cast<TxbCDXTag*>(tags_[0].get())->Rebuild();
    File()->Flush();
    return;
  }
  directory_->Release();
  // Only the directory header and its root page stay: WriteEmptyRoot takes the page at 1024.
  Truncate(1536);
  nextPage_ = 1024;
  directory_->changeCounter_ = 0;
  counter_ = 0;
  uint8_t zero[4] = {0, 0, 0, 0};
  // The counter is reset on disk as well as in memory.
  WriteBlock(8, zero, 4);
  directory_->WriteEmptyRoot();
  for (auto& t : tags_) {
    auto* tag = static_cast<TxbCDXTag*>(t.get());
    uint32_t header = static_cast<uint32_t>(NewPage());
    NewPage();
    // Each tag gets a fresh header position. Its header is written before the rebuild and then
    // joins the directory.
    tag->headerPosition_ = header;
    tag->changeCounter_ = 0;
    tag->rootPage_ = 0;
    tag->WriteHeader();
    tag->Rebuild();
    AddToDirectory(NameKey(tag->Name()), header);
  }
  directory_->Release();
  File()->Flush();
}

void TxbCDXFile::UpdateRecord(int32_t recordNumber, bool isNew) {
  // Others learn of the change through the counter, raised before writing.
  counter_ = ReadCounter() + 1;
  uint8_t b[4];
  PutLE32(b, counter_);
  WriteBlock(8, b, 4);
  TxbIndexFile::UpdateRecord(recordNumber, isNew);
}

void TxbCDXFile::DiscardChanges() {
  TxbIndexFile::DiscardChanges();
  if (directory_) directory_->Discard();
  // The cached counter is reset to the value on disk.
  counter_ = ReadCounter();
}

bool TxbCDXFile::ChangedByOthers() {
  // Only shared files can be changed by others. A counter that differs is adopted and reported
  // once.
  if (!File()->IsShared()) return false;
  uint32_t counter = ReadCounter();
  if (counter == counter_) return false;
  counter_ = counter;
  return true;
}

}  // namespace kelmora
