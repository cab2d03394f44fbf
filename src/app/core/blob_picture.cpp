#include "app/core/blob_picture.h"

#include <optional>

#include "engine/file/byte_order.h"

namespace kelmora {

namespace {

// Layouts read here (integers little-endian unless said otherwise):
//
// PNG: 8-byte signature 89 'P' 'N' 'G' 0D 0A 1A 0A, then chunks of
//   length (4, big-endian), type (4), data, CRC (4); the first is "IHDR",
//   the last "IEND".
// GIF: "GIF87a" or "GIF89a", then the 7-byte logical screen descriptor.
// JPEG: FF D8 (start of image), then a marker FF xx.
// BMP file header, 14 bytes:
//   OFFSET  SIZE  FIELD
//      0      2   "BM"
//      2      4   file size
//      6      4   reserved
//     10      4   offset of the pixel data from the start of the file
// followed by a bitmap header (a DIB starts here):
//      0      4   header size: 12 (OS/2 core), 40, 52, 56, 64, 108 or 124
//   core header:  4 width (2), 6 height (2), 8 planes (2), 10 bits per pixel (2)
//   other headers: 4 width (4, signed), 8 height (4, signed; negative is
//                 top-down), 12 planes (2), 14 bits per pixel (2),
//                 16 compression (4), 32 colours used (4)
//   then, for a 40-byte header with bit-field compression, 3 or 4 masks of
//   4 bytes; then the colour table (4 bytes an entry, 3 for a core header).
// OLE 1 object stream (the form general fields keep objects in):
//      0      4   OLE version (0x0501 in practice)
//      4      4   format: 2 embedded, 1 linked, 3 static, 5 presentation
//      8      n   class name: length (4) counting a closing NUL, then the text
//   embedded:     topic name and item name in the same form, native data
//                 size (4), native data, then a presentation object
//   static and presentation: width (4), height (4), data size (4), data

constexpr uint32_t kOleVersion = 0x0501;
constexpr uint32_t kOleLinked = 1, kOleEmbedded = 2, kOleStatic = 3, kOlePresentation = 5;
// How far in a wrapped object's header may start: general fields and other
// containers put a short header of their own before the OLE stream.
constexpr size_t kOleSearchLimit = 1024;
constexpr size_t kBmpFileHeader = 14;

const uint8_t* U8(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

struct Found {
  TkmPictureFormat format = TkmPictureFormat::kNone;
  size_t length = 0;
  std::string fileHeader;  // for a bare DIB
};

// The length of a PNG that starts at the front of s: through its IEND chunk,
// or all of s when the chunks run off its end.
size_t PngLength(std::string_view s) {
  size_t pos = 8;
  while (pos + 12 <= s.size()) {
    const uint64_t chunk = 12 + uint64_t(GetBE32(U8(s) + pos));
    if (chunk > s.size() - pos) break;
    if (s.compare(pos + 4, 4, "IEND") == 0) return pos + static_cast<size_t>(chunk);
    pos += static_cast<size_t>(chunk);
  }
  return s.size();
}

bool ValidBitCount(uint32_t bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32; }

// The bitmap header at the front of s. Returns the offset of the pixel data
// from the header's start (header, masks, colour table), or nothing when the
// header makes no sense or does not fit. `allowCore`: accept the 12-byte
// OS/2 header, whose few fields say too little to trust it in bytes of
// unknown origin.
std::optional<size_t> BitmapHeaderLength(std::string_view s, bool allowCore) {
  if (s.size() < 12) return std::nullopt;
  const uint32_t size = GetLE32(U8(s));
  if (size == 12) {
    if (!allowCore) return std::nullopt;
    const uint16_t width = GetLE16(U8(s) + 4), height = GetLE16(U8(s) + 6);
    const uint16_t planes = GetLE16(U8(s) + 8), bits = GetLE16(U8(s) + 10);
    if (width == 0 || height == 0 || planes != 1 || !ValidBitCount(bits) || bits > 24) return std::nullopt;
    const size_t colours = bits <= 8 ? size_t(1) << bits : 0;
    const size_t length = 12 + colours * 3;
    return length <= s.size() ? std::optional<size_t>(length) : std::nullopt;
  }
  if (size != 40 && size != 52 && size != 56 && size != 64 && size != 108 && size != 124) return std::nullopt;
  if (s.size() < size) return std::nullopt;
  const int32_t width = static_cast<int32_t>(GetLE32(U8(s) + 4));
  const int32_t height = static_cast<int32_t>(GetLE32(U8(s) + 8));
  const uint16_t planes = GetLE16(U8(s) + 12), bits = GetLE16(U8(s) + 14);
  const uint32_t compression = GetLE32(U8(s) + 16);
  const uint32_t coloursUsed = GetLE32(U8(s) + 32);
  constexpr int32_t kMaxSide = 1 << 16;
  if (width <= 0 || width > kMaxSide || height == 0 || height < -kMaxSide || height > kMaxSide) return std::nullopt;
  if (planes != 1 || !ValidBitCount(bits)) return std::nullopt;
  // 0 plain, 1 and 2 run-length, 3 bit fields, 6 bit fields with alpha; 4 and
  // 5 (JPEG and PNG inside a bitmap) are for printers, not for files.
  if (compression > 3 && compression != 6) return std::nullopt;
  if (coloursUsed > 256 && bits <= 8) return std::nullopt;
  if (coloursUsed > (1u << 16)) return std::nullopt;
  size_t length = size;
  if (size == 40 && compression == 3) length += 12;
  if (size == 40 && compression == 6) length += 16;
  length += size_t(coloursUsed != 0 ? coloursUsed : (bits <= 8 ? 1u << bits : 0)) * 4;
  return length <= s.size() ? std::optional<size_t>(length) : std::nullopt;
}

Found BareBitmap(std::string_view s, bool allowCore) {
  Found f;
  const std::optional<size_t> header = BitmapHeaderLength(s, allowCore);
  if (!header || s.size() > UINT32_MAX - kBmpFileHeader) return f;
  f.format = TkmPictureFormat::kBmp;
  f.length = s.size();
  f.fileHeader.assign(kBmpFileHeader, '\0');
  uint8_t* h = reinterpret_cast<uint8_t*>(f.fileHeader.data());
  h[0] = 'B';
  h[1] = 'M';
  PutLE32(h + 2, static_cast<uint32_t>(kBmpFileHeader + s.size()));
  PutLE32(h + 10, static_cast<uint32_t>(kBmpFileHeader + *header));
  return f;
}

// An image file that starts at the front of s.
Found ImageFile(std::string_view s) {
  Found f;
  if (s.size() >= 16 && s.compare(0, 8, "\x89PNG\r\n\x1A\n") == 0 && s.compare(12, 4, "IHDR") == 0) {
    f.format = TkmPictureFormat::kPng;
    f.length = PngLength(s);
  } else if (s.size() >= 13 && (s.compare(0, 6, "GIF87a") == 0 || s.compare(0, 6, "GIF89a") == 0)) {
    f.format = TkmPictureFormat::kGif;
    f.length = s.size();
  } else if (s.size() >= 4 && U8(s)[0] == 0xFF && U8(s)[1] == 0xD8 && U8(s)[2] == 0xFF && U8(s)[3] >= 0xC0 &&
             U8(s)[3] != 0xFF) {
    f.format = TkmPictureFormat::kJpeg;
    f.length = s.size();
  } else if (s.size() >= kBmpFileHeader + 12 && s[0] == 'B' && s[1] == 'M') {
    const std::optional<size_t> header = BitmapHeaderLength(s.substr(kBmpFileHeader), true);
    const uint32_t fileSize = GetLE32(U8(s) + 2), pixels = GetLE32(U8(s) + 10);
    // The colour table lies before the pixels.
    if (header && pixels >= kBmpFileHeader + *header && pixels <= s.size()) {
      f.format = TkmPictureFormat::kBmp;
      // A file size that cannot be right (too small, past the bytes) is
      // ignored: the decoder gets everything there is.
      f.length = fileSize >= pixels && fileSize <= s.size() ? fileSize : s.size();
    }
  }
  return f;
}

// Reads an OLE stream front to back; every read is checked.
class OleReader {
 public:
  explicit OleReader(std::string_view s, size_t pos = 0) : s_(s), pos_(pos) {}
  std::optional<uint32_t> U32() {
    if (s_.size() - pos_ < 4) return std::nullopt;
    pos_ += 4;
    return GetLE32(U8(s_) + pos_ - 4);
  }
  // A length-prefixed name: printable text closed by one NUL.
  std::optional<std::string> Name() {
    const std::optional<uint32_t> length = U32();
    if (!length || *length > 256 || *length > s_.size() - pos_) return std::nullopt;
    if (*length == 0) return std::string();
    const std::string_view text = s_.substr(pos_, *length - 1);
    if (s_[pos_ + *length - 1] != '\0') return std::nullopt;
    for (char c : text)
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    pos_ += *length;
    return std::string(text);
  }
  // `size` bytes from here, or nothing when fewer are left.
  std::optional<std::pair<size_t, size_t>> Block(uint32_t size) {
    if (size > s_.size() - pos_) return std::nullopt;
    pos_ += size;
    return std::pair<size_t, size_t>(pos_ - size, size);
  }

 private:
  std::string_view s_;
  size_t pos_;
};

struct OleResult {
  Found found;
  size_t offset = 0;
  std::string oleClass;
};

// A static or presentation object whose class names a bare bitmap.
std::optional<OleResult> PresentationBitmap(OleReader& in, std::string_view s, const std::string& cls) {
  if (cls != "DIB") return std::nullopt;
  const std::optional<uint32_t> width = in.U32(), height = in.U32(), size = in.U32();
  if (!width || !height || !size) return std::nullopt;
  const auto block = in.Block(*size);
  if (!block) return std::nullopt;
  Found f = BareBitmap(s.substr(block->first, block->second), true);
  if (f.format == TkmPictureFormat::kNone) return std::nullopt;
  return OleResult{std::move(f), block->first, cls};
}

// The first image file inside native data that is not an image itself (a
// compound document of a newer Paint object keeps the bitmap in a stream).
std::optional<OleResult> ImageWithin(std::string_view s, size_t begin, size_t length) {
  for (size_t i = begin; i < begin + length; ++i) {
    const uint8_t c = U8(s)[i];
    if (c != 0x89 && c != 'G' && c != 0xFF && c != 'B') continue;
    Found f = ImageFile(s.substr(i, begin + length - i));
    if (f.format != TkmPictureFormat::kNone) return OleResult{std::move(f), i, {}};
  }
  return std::nullopt;
}

// An OLE 1 object stream starting at pos. `recognized` is set once the
// start reads as an object header, picture or not.
std::optional<OleResult> OleObject(std::string_view s, size_t pos, bool& recognized) {
  OleReader in(s, pos);
  const std::optional<uint32_t> version = in.U32(), format = in.U32();
  if (!version || *version != kOleVersion || !format) return std::nullopt;
  const std::optional<std::string> cls = in.Name();
  if (!cls || cls->empty()) return std::nullopt;
  recognized = true;
  if (*format == kOleStatic || *format == kOlePresentation) return PresentationBitmap(in, s, *cls);
  if (*format != kOleEmbedded && *format != kOleLinked) return std::nullopt;
  if (!in.Name() || !in.Name()) return std::nullopt;  // topic and item
  if (*format == kOleEmbedded) {
    const std::optional<uint32_t> nativeSize = in.U32();
    if (!nativeSize) return std::nullopt;
    const auto native = in.Block(*nativeSize);
    if (!native) return std::nullopt;
    const std::string_view data = s.substr(native->first, native->second);
    Found f = ImageFile(data);
    if (f.format == TkmPictureFormat::kNone) f = BareBitmap(data, true);
    if (f.format != TkmPictureFormat::kNone) return OleResult{std::move(f), native->first, *cls};
    if (std::optional<OleResult> inner = ImageWithin(s, native->first, native->second)) {
      inner->oleClass = *cls;
      return inner;
    }
  }
  // What the object looks like: a presentation object after the native data
  // (a linked object has only this).
  OleReader presentation = in;
  const std::optional<uint32_t> pVersion = presentation.U32(), pFormat = presentation.U32();
  if (!pVersion || !pFormat || *pFormat != kOlePresentation) return std::nullopt;
  const std::optional<std::string> pClass = presentation.Name();
  if (!pClass) return std::nullopt;
  std::optional<OleResult> r = PresentationBitmap(presentation, s, *pClass);
  if (r) r->oleClass = *cls;
  return r;
}

}  // namespace

TkmPictureBytes DetectPicture(std::string_view bytes) {
  TkmPictureBytes out;
  Found f = ImageFile(bytes);
  if (f.format == TkmPictureFormat::kNone) f = BareBitmap(bytes, false);
  if (f.format != TkmPictureFormat::kNone) {
    out.format = f.format;
    out.length = f.length;
    out.fileHeader = std::move(f.fileHeader);
    return out;
  }
  const size_t limit = bytes.size() < kOleSearchLimit ? bytes.size() : kOleSearchLimit;
  for (size_t pos = 0; pos + 8 <= limit; ++pos) {
    if (U8(bytes)[pos] != 0x01 || U8(bytes)[pos + 1] != 0x05) continue;
    bool recognized = false;
    if (std::optional<OleResult> r = OleObject(bytes, pos, recognized)) {
      out.format = r->found.format;
      out.offset = r->offset;
      out.length = r->found.length;
      out.fileHeader = std::move(r->found.fileHeader);
      out.oleClass = std::move(r->oleClass);
      return out;
    }
    // One object per field: an object without a picture ends the search
    // (which also keeps the time spent on any bytes linear).
    if (recognized) break;
  }
  return out;
}

std::string PictureFileBytes(std::string_view bytes, const TkmPictureBytes& picture) {
  if (!picture.found() || picture.offset > bytes.size() || picture.length > bytes.size() - picture.offset) return {};
  return picture.fileHeader + std::string(bytes.substr(picture.offset, picture.length));
}

const char* PictureFormatName(TkmPictureFormat format) {
  switch (format) {
    case TkmPictureFormat::kPng: return "png";
    case TkmPictureFormat::kJpeg: return "jpeg";
    case TkmPictureFormat::kGif: return "gif";
    case TkmPictureFormat::kBmp: return "bmp";
    default: return "";
  }
}

}  // namespace kelmora
