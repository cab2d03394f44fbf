#pragma once
// TxbVariant: a growable typed byte value in which index keys, expression
// results and sort keys travel. Integers and doubles are held in machine
// (little-endian) order; an integer read from a raw value is big-endian.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

enum class TxbVariantKind : uint8_t {
  kUnassigned = 0,
  kText = 1,
  kDouble = 2,
  kDate = 3,  // 32-bit day number
  kLogical = 4,
  kRaw = 5,
  kInteger = 6,
};

class TxbVariant {
 public:
  explicit TxbVariant(uint32_t capacity = 0);

  // Copies data, length, kind and exact flag; false when other is null.
  bool Assign(const TxbVariant* other);
  void Clear();
  // Grows the buffer to at least n bytes (keeping its content) and makes
  // n the length; the content of added bytes is unspecified.
  void SetLength(uint32_t n);

  void SetText(std::string_view text);
  void SetCString(const char* text);
  // Text translated through the first or second collation table unless the
  // exact flag is on (then stored unchanged).
  void SetCollatedText1(std::string_view text);
  void SetCollatedText2(std::string_view text);
  void SetLogical(uint8_t value);
  void SetRaw(const void* bytes, uint32_t n);
  void SetDate(int32_t day);
  void SetInteger(int32_t value);
  void SetDouble(double value);
  // Makes the value raw and appends n bytes (nothing when bytes is null or n is 0).
  void AppendRaw(const void* bytes, uint32_t n);

  // Text only: each byte through table, or ANSI upper-casing when null.
  void Translate(const uint8_t* table);
  // Text only: pads with spaces up to n bytes, never shrinks.
  void PadRight(uint32_t n);
  void TrimSpaces();
  void TrimCollated1();  // trailing 22 and 16 (pad weights), or spaces when exact
  void TrimCollated2();  // trailing 19 and 16, or spaces when exact

  bool AsLogical() const;
  int32_t AsDate() const;
  int32_t AsInteger() const;
  double AsDouble() const;
  std::string AsText() const;

  // -1, 0 or +1. position receives how many bytes were examined. For text,
  // bytes go through table when given; when this value is a proper prefix of
  // other the result is prefixResult. Raw compares as the other's kind; any
  // other pair of different kinds throws "Variant types mismatch for compare".
  int Compare(const TxbVariant* other, int32_t* position = nullptr, const uint8_t* table = nullptr,
              int prefixResult = -1) const;
  // As Compare, with a double on the left treated as raw for the kind check.
  int CompareKeys(const TxbVariant* other, int32_t* position = nullptr, const uint8_t* table = nullptr,
                  int prefixResult = -1) const;

  TxbVariantKind kind() const { return kind_; }
  void set_kind(TxbVariantKind k) { kind_ = k; }
  uint32_t length() const { return length_; }
  uint32_t capacity() const { return static_cast<uint32_t>(buf_.size()); }
  const uint8_t* data() const { return buf_.data(); }
  uint8_t* data() { return buf_.data(); }
  std::string_view view() const { return {reinterpret_cast<const char*>(buf_.data()), length_}; }
  bool exact() const { return exact_; }
  void set_exact(bool on) { exact_ = on; }

  // The two collation tables of the FoxPro general collation, installed by
  // the index layer; null tables leave text unchanged.
  static void SetCollationTables(const uint8_t* first, const uint8_t* second);

 private:
  int CompareAs(const TxbVariant* other, TxbVariantKind leftKind, int32_t* position, const uint8_t* table,
                int prefixResult) const;
  void SetBytes(TxbVariantKind kind, const void* bytes, uint32_t n);
  void TrimTrailing(uint8_t a, uint8_t b);
  bool Empty() const { return buf_.empty() || length_ == 0; }

  std::vector<uint8_t> buf_;
  uint32_t length_ = 0;
  TxbVariantKind kind_ = TxbVariantKind::kUnassigned;
  bool exact_ = false;
};

}  // namespace kelmora
