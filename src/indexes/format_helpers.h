#pragma once
// Small pieces the single-file index formats (NTX, NDX, MDX) share.

#include <cctype>
#include <cstring>
#include <string>

#include "engine/file/byte_order.h"
#include "engine/file/file.h"
#include "engine/values/variant.h"
#include "indexes/index_key.h"

namespace kelmora {

// path with ext added when it has none; an existing file of that name is
// found ignoring case.
inline std::string IndexPathWithExtension(const std::string& path, const char* ext) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return path;
  std::string found = FindFileNoCase(path + ext);
  return found.empty() ? path + ext : found;
}

// A file name without its extension, upper-cased: the tag name of a
// single-order index file.
inline std::string UpperStem(const std::string& fileName) {
  size_t dot = fileName.find_last_of('.');
  std::string stem = dot == std::string::npos ? fileName : fileName.substr(0, dot);
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return stem;
}

// The number a key value stands for: doubles, dates (day numbers), stored
// 8-byte keys and anything the value can be read as.
inline double KeyNumber(const TxbVariant& v) {
  switch (v.kind()) {
    case TxbVariantKind::kDate: return v.AsDate();
    case TxbVariantKind::kRaw: return v.length() >= 8 ? GetLEDouble(v.data()) : 0;
    default: return v.AsDouble();
  }
}

// The length of the n key bytes at p without the blanks or zeros that pad
// them. Keys are mostly padded by many blanks: eight are dropped at a time.
inline uint32_t UnpaddedLength(const uint8_t* p, uint32_t n) {
  constexpr uint64_t kBlanks = 0x2020202020202020ull;
  while (n >= 8) {
    uint64_t word;
    std::memcpy(&word, p + n - 8, 8);
    if (word != kBlanks && word != 0) break;
    n -= 8;
  }
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
  return n;
}

// Gives page n entries to fill, as new ones: no numbers, no exact flag. The
// entries a recycled page still holds keep their storage, so reading a page
// allocates nothing for keys no longer than before.
inline void ResetEntries(TxbIndexKey& page, size_t n) {
  page.entries.resize(n);
  for (TxbIndexKeyData& e : page.entries) {
    e.pointer = 0;
    e.recordNumber = 0;
    e.set_exact(false);
  }
}

}  // namespace kelmora
