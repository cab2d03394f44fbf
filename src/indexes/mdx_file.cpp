/*
 * Implements MDX index files: a multi-block file header holding a fixed tag table, then one header
 * page per tag and that tag's B-tree pages of fixed-size items. Create or Open builds the file
 * object; Open validates the header and reads each tag's own header page. CreateTag and Reindex
 * take blocks from the shared nextPage_ cursor through NewPage and then rewrite the tag table.
 * Tags turn page bytes into TxbIndexKey entries and back, with numeric keys stored as 12-byte
 * packed decimals. The changed_ flag makes the destructor rewrite the file header, unless
 * DiscardChanges clears it first.
 */
#include "indexes/mdx_file.h"

#include <strings.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/file/byte_order.h"
#include "engine/file/errors.h"
#include "engine/file/file.h"
#include "engine/file/messages.h"
#include "engine/values/dbf_date.h"
#include "indexes/format_helpers.h"
#include "indexes/index_link.h"

namespace kelmora {

namespace {

constexpr uint32_t kBlock = TxbMDXFile::kBlock;
constexpr uint32_t kSlotLength = 32;
constexpr uint32_t kTableStart = 512;
constexpr size_t kKeyExpressionRoom = 220;  // 221 bytes, zero-terminated
constexpr size_t kForExpressionRoom = 261;  // 262 bytes, zero-terminated
// The FOR expression runs from byte 762 to byte 1023, so only tag headers of at least 1024 bytes
// can hold it; the checks against kForOffset + kForExpressionRoom + 1 enforce this.
constexpr uint32_t kForOffset = 762;
// Stands as the key of an interior page's rightmost child in ascending numeric and date tags, so
// that child compares above every real key.
constexpr double kHighest = 1.7E+308;

const char kTagNameEmptyText[] = "An MDX tag needs a name";
const char kTagNameTooLongText[] = "MDX tag name %s is longer than 10 characters";
const char kTagTableFullText[] = "MDX file %s has no room for another tag (at most %s tags)";
const char kExpressionTooLongText[] = "Expression of MDX tag %s is too long";
const char kKeyTooLongText[] = "Index key of %s is too long for an MDX page";

std::string StemOf(const std::string& fileName) {
  // The last dot is taken, so "a.b.mdx" gives "a.b"; a name without a dot is returned whole.
  size_t dot = fileName.find_last_of('.');
  return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

std::string Upper(std::string s) {
  // The cast to unsigned char keeps toupper defined for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void PutDate(uint8_t* p) {
  int y, m, d;
  TxbDBFDate::DecodeDay(TxbDBFDate::Today(), y, m, d);
  // Only the last two digits of the year fit the byte, so the year is stored modulo 100.
  p[0] = static_cast<uint8_t>(y % 100);
  p[1] = static_cast<uint8_t>(m);
  p[2] = static_cast<uint8_t>(d);
}

}  // namespace

// --- Packed decimals ----------------------------------------------------------

void MdxPackNumber(double value, uint8_t out[12]) {
  // Zero, infinities and NaN leave the form exponent byte 52 and length byte 1 with no digits,
  // which MdxUnpackNumber reads back as 0.
  std::memset(out, 0, 12);
  out[0] = 52;
  out[1] = 1;
  if (value == 0 || !std::isfinite(value)) return;
  bool negative = value < 0;
  char text[40];
  // With 14 decimals the mantissa gives at most 15 significant digits. For example, 123.45 prints
  // as 1.23450000000000e+02.
  std::snprintf(text, sizeof text, "%.14e", std::fabs(value));
  // d.dddddddddddddde+XX: the value is 0.ddd... x 10^(XX + 1).
  char digits[17] = {0};
  int count = 0;
  for (const char* p = text; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9' && count < 16) digits[count++] = *p;
  const char* e = std::strchr(text, 'e');
  // The printed exponent is one below the packed one because the packed form reads as 0.ddd. For
  // 123.45, e+02 becomes exponent 3.
  int exponent = (e ? std::atoi(e + 1) : 0) + 1;
  // Values of 10^15 and above saturate to sixteen nines at exponent 15, the largest value this
  // form is written with.
  if (exponent > 15) {
    exponent = 15;
    count = 16;
    std::memset(digits, '9', 16);
  }
  // The exponent is stored offset by 52, and a byte below 1 is not written; such tiny values keep
  // the zero encoding.
  if (exponent + 52 < 1) return;  // too small to show: zero
  while (count > 0 && digits[count - 1] == '0') --count;
  // Two digits go in each byte, high nibble first, so 12345 fills three bytes: 0x12 0x34 0x50.
  int bytes = (count + 1) / 2;
  for (int i = 0; i < count; ++i) {
    uint8_t d = static_cast<uint8_t>(digits[i] - '0');
    out[2 + i / 2] |= (i % 2 == 0) ? uint8_t(d << 4) : d;
  }
  out[0] = static_cast<uint8_t>(exponent + 52);
  // The length byte holds the digit-byte count in bits 3-6 plus a low 1, with 0x80 as the sign.
  // For three bytes it is 3*8+1 = 25, read back by (25>>3)&15 = 3.
  out[1] = static_cast<uint8_t>(bytes * 2 * 4 + 1) | (negative ? 0x80 : 0);
}

double MdxUnpackNumber(const uint8_t in[12]) {
  // At most 8 digit bytes (16 digits) are read whatever the length bits claim, so a corrupt count
  // cannot read past the 12 bytes.
  int bytes = std::min((in[1] >> 3) & 15, 8);
  int exponent = int(in[0]) - 52;
  double digits = 0;
  for (int i = 0; i < bytes; ++i) digits = digits * 100 + (in[2 + i] >> 4) * 10 + (in[2 + i] & 15);
  // The digits are read as an integer, so the scale subtracts their count from the exponent. For
  // 123.45: digits 123450, scale 3-6 = -3, giving 123450/1000 = 123.45.
  int scale = exponent - 2 * bytes;
  double v = scale >= 0 ? digits * std::pow(10.0, scale) : digits / std::pow(10.0, -scale);
  // A corrupt exponent that overflows gives 0 rather than infinity.
  if (!std::isfinite(v)) v = 0;
  return (in[1] & 0x80) ? -v : v;
}

// --- Tag ----------------------------------------------------------------------

TxbMDXTag::TxbMDXTag(TxbIndexFile* file, const std::string& name, uint32_t headerBlock) : TxbIndexTag(file) {
  indexKind_ = 3;
  stampedWrites_ = true;
  interiorPagesKept_ = true;
  name_ = name;
  headerPosition_ = headerBlock;
  buffer_.resize(PageSize());
}

uint32_t TxbMDXTag::PageSize() const { return static_cast<const TxbMDXFile*>(File())->PageSize(); }

void TxbMDXTag::SetKeyShape(char type, uint16_t length) {
  // 'I' keys are stored like 'N'; numbers always take 12 packed bytes and dates 8-byte doubles,
  // whatever length the caller passed.
  if (type == 'I') type = 'N';
  if (type == 'N') length = 12;
  if (type == 'D') length = 8;
  if (length == 0) File()->ReportError(err::kMessageOnly, 0, Msg(TxbMsg::kIndexKeyMustBeNotEmpty));
  // An item is a 4-byte pointer plus the key, rounded up to a multiple of 4. Key length 10 gives
  // 16, and a 1024-byte page then has room for (1024-8)/16 = 63 items.
  uint32_t item = (uint32_t(length) + 4 + 3) / 4 * 4;
  uint32_t max = (PageSize() - 8) / item;
  if (max < 3) File()->ReportError(err::kMessageOnly, 0, FormatMessage(kKeyTooLongText, {keyExpression_}));
  TxbIndexTag::SetKeyShape(type, length);
  itemSize_ = static_cast<uint16_t>(item);
  // One item is held back for an interior page's rightmost child pointer, so 63 items allow 62
  // keys and a half page of 31.
  maxItems_ = static_cast<uint16_t>(max - 1);
  halfPage_ = maxItems_ / 2;
}

void TxbMDXTag::EncodeKey(TxbVariant& value, bool forSearch) {
  if (keyType_ == 'C') {
    TxbIndexTag::EncodeKey(value, forSearch);
    return;
  }
  // An empty non-date value is left as it is; an empty date goes on so it can become the
  // blank-date key.
  if (value.length() == 0 && value.kind() != TxbVariantKind::kDate) return;
  double d = kelmora::KeyNumber(value);
  if (keyType_ == 'D') {
    if (d < 0.1) d = TxbDBFDate::kEmptyDate;  // a blank date sorts after every real date
  } else {
    // Keys carry only what the packed form keeps.
    uint8_t packed[12];
    MdxPackNumber(d, packed);
    // A search key is rounded the same way as the stored keys so equality tests match. For
    // example, digits beyond the fifteenth are dropped.
    d = MdxUnpackNumber(packed);
  }
  // Turns negative zero into plain zero, so both compare like the stored zero key.
  if (d == 0) d = 0;
  value.SetDouble(d);
}

void TxbMDXTag::PrepareKeyExpression() {
  auto* file = static_cast<TxbMDXFile*>(File());
  if (file->KeySourceFactory()) SetKeySource(file->KeySourceFactory()(keyExpression_, forExpression_));
  hasFor_ = !forExpression_.empty();
}

int TxbMDXTag::Define(const std::string& name, const std::string& keyExpression, const std::string& forExpression,
                      bool ascending, bool unique) {
  // descendingOrder_ is set before the base Define runs.
  descendingOrder_ = !ascending;
  TxbIndexTag::Define(name, keyExpression, forExpression, ascending, unique);
  hasFor_ = !forExpression.empty();
  uint32_t size = PageSize();
  // A fresh root block lies past the end of the file; an empty leaf is written there so that
  // ReadHeader's bound check and later reads find a whole page.
  if (File()->File()->FileSize() < int64_t(rootPage_) * kBlock + size) {
    TxbIndexKey root(this);
    root.kind = TxbIndexKey::kLeaf;
    root.pageNumber = rootPage_;
    WritePage(root);
  }
  WriteHeader();
  return 0;
}

void TxbMDXTag::Rebuild() {
  // Starting with an empty first/last chain makes WritePage relink each page Build writes, and the
  // final WriteHeader stores the new chain ends.
  firstPage_ = lastPage_ = 0;
  headerDirty_ = true;
  WriteHeader();
  Build();
  // If Build wrote nothing at the root block (for example, no records qualified), an empty leaf is
  // written there so the root page exists in the file.
  if (File()->File()->FileSize() < int64_t(rootPage_) * kBlock + PageSize()) {
    TxbIndexKey root(this);
    root.kind = TxbIndexKey::kLeaf;
    root.pageNumber = rootPage_;
    WritePage(root);
  }
  WriteHeader();
}

uint32_t TxbMDXTag::RootPage() {
  uint8_t b[4];
  // The root is reread from disk on each call. A failed read, or a value pointing into the file
  // header, keeps the cached root.
  if (File()->ReadBlock(int64_t(headerPosition_) * kBlock, b, 4)) {
    uint32_t root = GetLE32(b);
    auto* file = static_cast<TxbMDXFile*>(File());
    if (root >= file->HeaderSize() / kBlock) rootPage_ = root;
  }
  return rootPage_;
}

void TxbMDXTag::ReadHeader() {
  auto* file = static_cast<TxbMDXFile*>(File());
  uint32_t size = PageSize();
  // Zero-filling first means a short read leaves zeros in the bytes it did not reach.
  std::fill(buffer_.begin(), buffer_.end(), 0);
  bool ok = File()->ReadBlock(int64_t(headerPosition_) * kBlock, buffer_.data(), size);
  const uint8_t* h = buffer_.data();
  uint32_t root = GetLE32(h);
  char type = static_cast<char>(h[9]);
  uint16_t keyLength = GetLE16(h + 12), max = GetLE16(h + 14), item = GetLE16(h + 18);
  int64_t fileSize = File()->File()->FileSize();
  // Untrusted: the key must fit its item, at least two items and the last
  // child pointer must fit a page (other writers fill pages to exactly
  // that), and the root must be a page inside the file after the header.
  ok = ok && (type == 'C' || type == 'N' || type == 'D') && keyLength >= 1 && keyLength <= 240 &&
       (type != 'N' || keyLength == 12) && (type != 'D' || keyLength == 8) && item >= keyLength + 4 &&
       max >= 2 && 8 + uint64_t(item) * max + 4 <= size && root >= file->HeaderSize() / kBlock &&
       int64_t(root) * kBlock + size <= fileSize;
  // Fields are assigned only after every bound has been checked, because later page reads use
  // itemSize_ and maxItems_ as limits.
  if (!ok) RaiseCorrupt();
  rootPage_ = root;
  keyType_ = type;
  keyLength_ = keyLength;
  itemSize_ = item;
  maxItems_ = max;
  halfPage_ = max / 2;
  descendingOrder_ = (h[8] & 8) != 0;
  ascending_ = !descendingOrder_;
  unique_ = h[23] != 0;
  firstPage_ = GetLE32(h + 248);
  lastPage_ = GetLE32(h + 252);
  const char* text = reinterpret_cast<const char*>(h + 24);
  // strnlen caps the scan at 220 bytes, so an unterminated field cannot run on into the FOR flag
  // at 245.
  keyExpression_.assign(text, strnlen(text, kKeyExpressionRoom));
  forExpression_.clear();
  // A FOR expression is read only when its flag byte is set and the page is large enough to hold
  // its field; otherwise it stays empty.
  if (h[245] != 0 && size >= kForOffset + kForExpressionRoom + 1) {
    const char* f = reinterpret_cast<const char*>(h + kForOffset);
    forExpression_.assign(f, strnlen(f, kForExpressionRoom));
  }
  PrepareKeyExpression();
}

void TxbMDXTag::WriteHeader() {
  uint32_t size = PageSize();
  // The zero fill ends both expressions with a zero byte, since at most 220 and 261 bytes are
  // copied into fields of 221 and 262.
  std::fill(buffer_.begin(), buffer_.end(), 0);
  uint8_t* h = buffer_.data();
  PutLE32(h, rootPage_);
  // The options byte always carries 16, plus 64 for unique and 8 for descending; ReadHeader takes
  // only the descending bit back from it.
  h[8] = static_cast<uint8_t>(16 | (unique_ ? 64 : 0) | (descendingOrder_ ? 8 : 0));
  h[9] = static_cast<uint8_t>(keyType_);
  PutLE16(h + 12, keyLength_);
  PutLE16(h + 14, maxItems_);
  PutLE16(h + 18, itemSize_);
  h[23] = unique_ ? 64 : 0;
  std::memcpy(h + 24, keyExpression_.data(), std::min(keyExpression_.size(), kKeyExpressionRoom));
  h[245] = forExpression_.empty() ? 0 : 1;
  h[246] = 1;
  PutLE32(h + 248, firstPage_);
  PutLE32(h + 252, lastPage_);
  if (size >= kForOffset + kForExpressionRoom + 1)
    std::memcpy(h + kForOffset, forExpression_.data(), std::min(forExpression_.size(), kForExpressionRoom));
  File()->WriteBlock(int64_t(headerPosition_) * kBlock, h, size);
  headerDirty_ = false;
}

bool TxbMDXTag::ReadPage(uint32_t position, TxbIndexKey& page) {
  auto* file = static_cast<TxbMDXFile*>(File());
  uint32_t size = PageSize();
  // A position inside the file header or this tag's own header is refused rather than read as a
  // page.
  if (position < file->HeaderSize() / kBlock || position == headerPosition_) return false;
  if (!File()->ReadBlock(int64_t(position) * kBlock, buffer_.data(), size)) return false;
  const uint8_t* b = buffer_.data();
  uint32_t n = GetLE32(b);
  // The bound is computed in 64 bits so a corrupt count cannot wrap around and pass the check.
  if (itemSize_ < 8 || 8 + uint64_t(n) * itemSize_ + 4 > size) return false;
  page.leftSibling = GetLE32(b + 4);
  uint32_t rightmost = GetLE32(b + 8 + n * itemSize_);
  // The word after the n items tells the page kind: nonzero means a rightmost child and so an
  // interior page. WritePage's zero fill leaves it 0 in leaves.
  bool interior = rightmost != 0;
  page.kind = interior ? TxbIndexKey::kInterior : TxbIndexKey::kLeaf;
  ResetEntries(page, n + (interior ? 1 : 0));
  for (uint32_t i = 0; i < n; ++i)
    if (GetLE32(b + 8 + i * itemSize_) == 0) return false;
  if (!interior && leafStop_ && keyType_ == 'C') {
    // A search decodes only the item it stops on, found by halving.
    StopInFixedLeaf(
        page, b, size, n, [&](uint32_t i, uint32_t& length) { return ItemKey(b, i, length); },
        [&](uint32_t i) { return static_cast<int32_t>(GetLE32(b + 8 + i * itemSize_)); },
        [&](uint32_t i, TxbIndexKeyData& e) { DecodeItem(b, i, false, e); });
    return true;
  }
  for (uint32_t i = 0; i < n; ++i) DecodeItem(b, i, interior, page.entries[i]);
  if (interior) {
    // The child after the last key: the highest key there is in the
    // tag's order (the lowest value for descending tags).
    TxbIndexKeyData& last = page.entries[n];
    last.pointer = rightmost;
    if (keyType_ == 'C')
      last.SetText(descendingOrder_ ? "" : "\xFF");
    else
      last.SetDouble(descendingOrder_ ? -DBL_MAX : kHighest);
  }
  return true;
}

const uint8_t* TxbMDXTag::ItemKey(const uint8_t* bytes, uint32_t i, uint32_t& length) const {
  const uint8_t* p = bytes + 8 + i * itemSize_;
  length = UnpaddedLength(p + 4, keyLength_);
  return p + 4;
}

void TxbMDXTag::DecodeItem(const uint8_t* bytes, uint32_t i, bool interior, TxbIndexKeyData& e) const {
  const uint8_t* p = bytes + 8 + i * itemSize_;
  e.pointer = GetLE32(p);
  // Leaf items hold record numbers and interior items hold child blocks, so only leaves set
  // recordNumber.
  e.recordNumber = interior ? 0 : static_cast<int32_t>(e.pointer);
  if (keyType_ == 'C') {
    uint32_t length = 0;
    const uint8_t* key = ItemKey(bytes, i, length);
    e.SetText(std::string_view(reinterpret_cast<const char*>(key), length));
  } else if (keyType_ == 'D') {
    e.SetDouble(GetLEDouble(p + 4));
  } else {
    e.SetDouble(MdxUnpackNumber(p + 4));
  }
}

void TxbMDXTag::DecodeLeafRest(TxbIndexKey& page) const {
  // The item count is taken from the first word of the kept page bytes. Every item is decoded,
  // including the one StopInFixedLeaf already filled.
  const uint32_t n = GetLE32(page.raw.data());
  for (uint32_t i = 0; i < n; ++i) DecodeItem(page.raw.data(), i, false, page.entries[i]);
}

void TxbMDXTag::WritePage(TxbIndexKey& page) {
  uint32_t size = PageSize();
  std::fill(buffer_.begin(), buffer_.end(), 0);
  // An interior page's last entry holds only a child pointer, so n counts the keyed items only; a
  // page with no entries is written as a leaf.
  bool interior = !page.IsLeaf() && page.Count() > 0;
  uint32_t n = static_cast<uint32_t>(page.Count()) - (interior ? 1 : 0);
  if (8 + uint64_t(n) * itemSize_ + 4 > size || page.pageNumber == 0) RaiseCorrupt();
  uint8_t* b = buffer_.data();
  // A non-root page without a left link is chained to the previously written page, and the
  // header's first/last fields track the chain. This is how Rebuild records build order.
  if (page.leftSibling == 0 && page.pageNumber != rootPage_) {
    page.leftSibling = lastPage_;
    lastPage_ = page.pageNumber;
    if (firstPage_ == 0) firstPage_ = page.pageNumber;
  }
  PutLE32(b, n);
  PutLE32(b + 4, page.leftSibling);
  uint8_t* p = b + 8;
  for (uint32_t i = 0; i < n; ++i, p += itemSize_) {
    const TxbIndexKeyData& e = page.At(i);
    PutLE32(p, interior ? e.pointer : static_cast<uint32_t>(e.recordNumber));
    if (keyType_ == 'C') {
      uint32_t len = std::min<uint32_t>(e.length(), keyLength_);
      // Text longer than keyLength_ is cut, and shorter text is padded with blanks, which ItemKey
      // strips again on reading.
      if (len) std::memcpy(p + 4, e.data(), len);  // an empty key may have no buffer
      std::memset(p + 4 + len, ' ', keyLength_ - len);
    } else if (keyType_ == 'D') {
      PutLEDouble(p + 4, kelmora::KeyNumber(e));
    } else {
      MdxPackNumber(kelmora::KeyNumber(e), p + 4);
    }
  }
  // The rightmost child goes in item n's pointer field, where ReadPage looks for it.
  if (interior) PutLE32(p, page.At(n).pointer);
  File()->WriteBlock(int64_t(page.pageNumber) * kBlock, b, size);
}

// --- File ---------------------------------------------------------------------

TxbMDXFile::TxbMDXFile(TxbIndexTableLink* table, std::unique_ptr<TxbFile> file, TxbIndexKeySourceFactory factory)
    : TxbIndexFile(table, std::move(file)), factory_(std::move(factory)) {}

TxbMDXFile::~TxbMDXFile() {
  try {
    // Errors are swallowed because a destructor must not throw. Tags are released before the
    // header's tag count and next free block are rewritten.
    for (auto& tag : tags_) tag->Release();
    if (changed_ && file_ && file_->IsOpen() && file_->IsWritable()) WriteFileHeader();
  } catch (...) {
  }
}

void TxbMDXFile::DiscardChanges() {
  TxbIndexFile::DiscardChanges();
  // Clearing changed_ stops the destructor from rewriting the file header.
  changed_ = false;
}

std::unique_ptr<TxbMDXFile> TxbMDXFile::Create(TxbIndexTableLink* table, const std::string& path, bool shared,
                                               TxbIndexKeySourceFactory factory) {
  auto file = std::make_unique<TxbFile>(IndexPathWithExtension(path, ".mdx"), shared, true);
  file->Create();
  std::unique_ptr<TxbMDXFile> index(new TxbMDXFile(table, std::move(file), std::move(factory)));
  // The header uses the default sizes: 1024-byte pages of 2 blocks, a 2048-byte header and 48
  // slots, so the first free block is 2048/512 = 4.
  std::vector<uint8_t> h(index->headerSize_, 0);
  h[0] = 2;
  PutDate(h.data() + 1);
  // Only 8 characters of the name fit; the 9-byte field keeps a zero after them.
  std::string stem = StemOf(index->FileName()).substr(0, 8);
  std::memcpy(h.data() + 4, stem.data(), stem.size());
  PutLE16(h.data() + 20, static_cast<uint16_t>(index->blocksPerPage_));
  PutLE16(h.data() + 22, static_cast<uint16_t>(index->pageSize_));
  h[24] = 1;
  h[25] = static_cast<uint8_t>(index->slots_);
  PutLE16(h.data() + 26, kSlotLength);
  PutLE32(h.data() + 32, index->headerSize_ / kBlock);
  PutDate(h.data() + 44);
  index->WriteBlock(0, h.data(), h.size());
  index->nextPage_ = index->headerSize_ / kBlock;
  index->opened_ = true;
  return index;
}

std::unique_ptr<TxbMDXFile> TxbMDXFile::Open(TxbIndexTableLink* table, const std::string& path, bool shared,
                                             TxbIndexKeySourceFactory factory, bool writable) {
  auto file = std::make_unique<TxbFile>(IndexPathWithExtension(path, ".mdx"), shared, writable);
  file->Open();
  std::unique_ptr<TxbMDXFile> index(new TxbMDXFile(table, std::move(file), std::move(factory)));
  auto corrupt = [&] {
    index->ReportError(err::kUnknownIndexType, ctx::kIndexOpen,
                       FormatMessage(Msg(TxbMsg::kIndexFileHadErrorsOnOpenUnknown), {index->FileName()}));
  };
  uint8_t b[kBlock];
  if (!index->ReadBlock(0, b, kBlock)) corrupt();
  uint32_t blocksPerPage = GetLE16(b + 20), pageSize = GetLE16(b + 22), slots = b[25], slotLength = GetLE16(b + 26),
           count = GetLE16(b + 28);
  uint32_t headerSize = blocksPerPage * pageSize;
  int64_t fileSize = index->file_->FileSize();
  // The header's own sizes decide where everything else is; each must be
  // sane before it is used as a bound.
  bool ok = blocksPerPage >= 1 && blocksPerPage <= 32 && pageSize == blocksPerPage * kBlock &&
            slotLength == kSlotLength && slots >= 1 && kTableStart + slots * kSlotLength <= headerSize &&
            count <= slots - 1 && headerSize <= fileSize;
  if (!ok) corrupt();
  index->blocksPerPage_ = blocksPerPage;
  index->pageSize_ = pageSize;
  index->headerSize_ = headerSize;
  index->slots_ = slots;
  std::vector<uint8_t> h(headerSize);
  if (!index->ReadBlock(0, h.data(), headerSize)) corrupt();
  // Tags sit in slots 1..count; slot 0 is not a tag, which is why count may be at most slots - 1.
  for (uint32_t n = 1; n <= count; ++n) {
    const uint8_t* e = h.data() + kTableStart + n * kSlotLength;
    uint32_t block = GetLE32(e);
    // Each tag header block must lie after the file header and have a whole page inside the file
    // before it is read.
    if (block < headerSize / kBlock || int64_t(block) * kBlock + pageSize > fileSize) corrupt();
    const char* name = reinterpret_cast<const char*>(e + 4);
    std::string tagName = Upper(std::string(name, strnlen(name, TxbMDXTag::kMaxNameLength)));
    auto tag = std::make_unique<TxbMDXTag>(index.get(), tagName, block);
    TxbIndexTag* t = index->AddTag(std::move(tag));
    t->ReadHeader();
  }
  // Allocation resumes at the end of the file, rounded up to whole blocks.
  index->ResetNextPage();
  index->opened_ = true;
  return index;
}

int TxbMDXFile::CreateTag(const std::string& name, const std::string& keyExpression,
                          const std::string& forExpression, bool ascending, bool unique, int, int) {
  if (name.empty()) ReportError(err::kMessageOnly, 0, kTagNameEmptyText);
  if (name.size() > TxbMDXTag::kMaxNameLength) ReportError(err::kMessageOnly, 0, FormatMessage(kTagNameTooLongText, {name}));
  if (keyExpression.size() > kKeyExpressionRoom || forExpression.size() > kForExpressionRoom)
    ReportError(err::kMessageOnly, 0, FormatMessage(kExpressionTooLongText, {name}));
  std::string tagName = Upper(name);
  auto same = std::find_if(tags_.begin(), tags_.end(),
                           [&](const auto& t) { return strcasecmp(t->Name().c_str(), tagName.c_str()) == 0; });
  // Replacing a tag of the same name does not need a free slot, so the full-table check applies
  // only to new names.
  if (same == tags_.end() && TagCount() >= MaxTags())
    ReportError(err::kMessageOnly, 0, FormatMessage(kTagTableFullText, {FileName(), std::to_string(MaxTags())}));
  if (same != tags_.end()) {
    (*same)->Release();
    tags_.erase(same);
  }
  // Two pages are taken: the tag header first, then its root. Define writes the root only when it
  // lies beyond the end of the file.
  uint32_t headerBlock = static_cast<uint32_t>(NewPage());
  auto tag = std::make_unique<TxbMDXTag>(this, tagName, headerBlock);
  TxbMDXTag* t = tag.get();
  t->rootPage_ = static_cast<uint32_t>(NewPage());
  t->keyExpression_ = keyExpression;
  t->forExpression_ = forExpression;
  // The new tag is inserted before the first tag whose name sorts after it case-insensitively,
  // which keeps tags_ in name order.
  auto at = std::find_if(tags_.begin(), tags_.end(),
                         [&](const auto& other) { return strcasecmp(other->Name().c_str(), tagName.c_str()) > 0; });
  at = tags_.insert(at, std::move(tag));
  try {
    t->Define(tagName, keyExpression, forExpression, ascending, unique);
  } catch (...) {
    // On failure the tag is removed and the table rewritten without it before the error is passed
    // on.
    tags_.erase(std::find_if(tags_.begin(), tags_.end(), [&](const auto& x) { return x.get() == t; }));
    WriteTagTable(false);
    throw;
  }
  WriteTagTable(true);
  changed_ = true;
  file_->Flush();
  return 0;
}

int TxbMDXFile::DeleteTag(const std::string& name) {
  auto it = std::find_if(tags_.begin(), tags_.end(),
                         [&](const auto& t) { return strcasecmp(t->Name().c_str(), name.c_str()) == 0; });
  if (it == tags_.end()) return 0;
  (*it)->Release();
  tags_.erase(it);
  WriteTagTable(false);
  changed_ = true;
  // When the last tag goes, Reindex truncates the file back to its header.
  if (tags_.empty()) Reindex();
  return 1;
}

void TxbMDXFile::WriteTagTable(bool clearEntries) {
  std::vector<uint8_t> h(headerSize_, 0);
  // The table is rewritten over the header as read, so fields outside it, and slot bytes not set
  // here, keep their stored values unless clearEntries wipes each used slot.
  ReadBlock(0, h.data(), headerSize_);
  PutLE16(h.data() + 28, static_cast<uint16_t>(tags_.size()));
  // The next free block is never written as lower than the first block after the header.
  PutLE32(h.data() + 32, static_cast<uint32_t>(std::max<int64_t>(nextPage_, headerSize_ / kBlock)));
  for (size_t n = 1; n <= tags_.size(); ++n) {
    auto* tag = static_cast<TxbMDXTag*>(tags_[n - 1].get());
    uint8_t* e = h.data() + kTableStart + n * kSlotLength;
    if (clearEntries) std::memset(e, 0, kSlotLength);
    PutLE32(e, tag->HeaderBlock());
    std::memset(e + 4, 0, TxbMDXTag::kMaxNameLength + 1);
    std::memcpy(e + 4, tag->Name().data(), std::min(tag->Name().size(), TxbMDXTag::kMaxNameLength));
    e[19] = 2;
    e[20] = static_cast<uint8_t>(tag->KeyType());
    // Byte 17 of the previous slot points to this one: slot 0 gets 1, slot 1 gets 2, and so on.
    // Each slot is cleared before its own byte 17 is set by the next pass.
    h[kTableStart + (n - 1) * kSlotLength + 17] = static_cast<uint8_t>(n);
  }
  // The chain ends at the last tag; slots after it hold nothing.
  h[kTableStart + tags_.size() * kSlotLength + 17] = 0;
  // The remaining slots are zeroed so no old tag entry is left behind after a delete.
  for (size_t n = tags_.size() + 1; n < slots_; ++n) std::memset(h.data() + kTableStart + n * kSlotLength, 0, kSlotLength);
  WriteBlock(0, h.data(), headerSize_);
}

void TxbMDXFile::WriteFileHeader() {
  std::vector<uint8_t> h(headerSize_, 0);
  // If the header cannot be read, nothing is written rather than writing a zeroed header over it.
  if (!ReadBlock(0, h.data(), headerSize_)) return;
  PutDate(h.data() + 1);
  PutLE16(h.data() + 28, static_cast<uint16_t>(tags_.size()));
  // With no cursor set, the file size is rounded up to whole blocks. For example, 5000 bytes gives
  // (5000+511)/512 = 10.
  int64_t next = nextPage_ >= 0 ? nextPage_ : (file_->FileSize() + kBlock - 1) / kBlock;
  PutLE32(h.data() + 32, static_cast<uint32_t>(next));
  WriteBlock(0, h.data(), headerSize_);
}

int64_t TxbMDXFile::NewPage() {
  if (nextPage_ < 0) ResetNextPage();
  // The cursor is a block number, and each page takes blocksPerPage_ blocks, so with 1024-byte
  // pages successive calls return 4, 6, 8 and so on.
  int64_t at = nextPage_;
  nextPage_ += blocksPerPage_;
  changed_ = true;
  return at;
}

int64_t TxbMDXFile::ResetNextPage() {
  int64_t blocks = (file_->FileSize() + kBlock - 1) / kBlock;
  // The end of the file is rounded up to a block, but allocation never starts inside the header.
  return nextPage_ = std::max<int64_t>(blocks, headerSize_ / kBlock);
}

void TxbMDXFile::Reindex() {
  for (auto& tag : tags_) tag->Release();
  // All pages are discarded and handed out again from the first block after the header, in tag
  // order. Header and root alternate, so the first tag gets 4 and 6.
  Truncate(headerSize_);
  nextPage_ = headerSize_ / kBlock;
  for (auto& tag : tags_) {
    auto* t = static_cast<TxbMDXTag*>(tag.get());
    t->headerPosition_ = static_cast<uint32_t>(NewPage());
    t->rootPage_ = static_cast<uint32_t>(NewPage());
    t->Rebuild();
  }
  // The table is rewritten last because every tag's header block has changed.
  WriteTagTable(false);
  changed_ = true;
  file_->Flush();
}

bool TxbMDXFile::Rename(const std::string& newBaseName) {
  if (!TxbIndexFile::Rename(newBaseName)) return false;
  uint8_t name[9] = {0};
  std::string stem = Upper(newBaseName).substr(0, 8);
  std::memcpy(name, stem.data(), stem.size());
  // The upper-cased stem goes into the 9-byte name field at offset 4, zero-padded.
  WriteBlock(4, name, 9);
  return true;
}

}  // namespace kelmora
