#pragma once
// TxbFoxFile: a table file with field-level accessors. Field numbers are
// 1-based; by-number operations outside 1..FieldCount() return the neutral
// value and do nothing. By-name lookups ignore case and trailing spaces;
// a missing name raises 1003, a type mismatch 1004.
//
// Encodings by type letter:
//   C D L N F (and unknown letters)  text in the record ("." numbers, yyyymmdd dates)
//   B  8-byte double (VFP); in dBase IV/5 tables a memo block as 10 digits
//   I  4-byte signed integer          Y  8-byte integer scaled by 10000
//   T  4-byte day number + 4-byte milliseconds
//   M G P W  memo block: 10 digits of text (blanks: no memo), or a 4-byte
//        integer in VFP tables; G P W and dBase's B memos hold binary data
//   V Q  VFP varchar / varbinary: the value left-aligned; when it is shorter
//        than the field, the field's length bit in _NullFlags is set and the
//        last byte holds its length
// dBase level 7 tables (0x04, 0x8C) give these their own, sortable encodings:
//   I +  big-endian 32-bit integer with the sign bit flipped (+ autoincrement)
//   O    big-endian double, sign bit set when positive, all bits inverted when negative
//   @    big-endian double of milliseconds on the T scale
//   B    binary memo, as in dBase IV
// and all-zero bytes there mean "no value".

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/table/dbf_file.h"
#include "engine/values/dbf_date.h"
#include "engine/values/field_decode.h"
#include "engine/values/text_helpers.h"

namespace kelmora {

class TxbFoxFile : public TxbDbfFile {
 public:
  using TxbDbfFile::TxbDbfFile;

  // Descriptor lookups.
  int FieldNumber(std::string_view name) const;  // 0 when missing
  // Field number of name, checked against a requested type letter
  // ('N' accepts B F G I M P W; 'G' accepts B M P W); raises 1003/1004.
  int FieldByName(std::string_view name, char requestedType = 0);
  const uint8_t* FieldDescriptor(std::string_view name);
  std::string FieldName(int n) const;
  char FieldType(int n) const;
  int FieldLength(int n) const;    // 16-bit for C
  int FieldDecimals(int n) const;  // 0 for C
  int FieldOffset(int n) const;
  uint8_t FieldFlags(int n) const;  // VFP field flags
  // Raw bytes of field n in the current record buffer.
  std::string_view FieldBytes(int n) const {
    if (n < 1 || n > FieldCount()) return {};
    const FieldSlot& f = Slot(n);
    return {reinterpret_cast<const char*>(RecordBuffer()) + f.offset, f.length};
  }
  // The bytes of field n's value: FieldBytes, except that a V or Q field
  // whose length bit is set ends where its last byte says.
  std::string_view ValueBytes(int n) const {
    std::string_view b = FieldBytes(n);
    if (!b.empty() && Slot(n).lengthBit >= 0 && NullFlagBit(Slot(n).lengthBit))
      b = b.substr(0, std::min<size_t>(static_cast<uint8_t>(b.back()), b.size() - 1));
    return b;
  }
  // Bit i of the VFP _NullFlags field in the current record (false when
  // there is no such bit).
  bool NullFlagBit(int bit) const {
    const int f = NullFlagsField();
    if (f == 0 || bit < 0 || static_cast<uint32_t>(bit / 8) >= Slot(f).length) return false;
    return (RecordBuffer()[Slot(f).offset + static_cast<uint32_t>(bit / 8)] >> (bit % 8)) & 1;
  }

  virtual void BlankRecord();
  virtual void DeleteRecord();
  virtual void RecallRecord();

  // Raw text: the field's value bytes (ValueBytes) cut at the first NUL.
  virtual std::string GetText(int n) const;
  std::string GetTextByName(std::string_view name);
  // Raw put: spaces, then the text left-aligned (C D L V Q) or
  // right-aligned. V and Q fields pad with blanks or NULs and keep the
  // value's length (length bit and last byte) when they have a length bit.
  virtual void SetText(int n, std::string_view text);
  void SetTextByName(std::string_view name, std::string_view text);

  // The readers of dates, logicals and numbers decode the common shapes
  // inline (scans call them for every record) and leave the rest to the
  // general decoders.
  virtual int32_t GetDate(int n) const {  // day number, 0 = none
    int32_t day;
    if (n >= 1 && n <= FieldCount() && Slot(n).length == 8 && DecodeDateText(RecordBuffer() + Slot(n).offset, day))
      return day;
    return DecodeDate(n);
  }
  int32_t GetDateByName(std::string_view name);
  virtual bool SetDate(int n, int32_t day);
  bool SetDateByName(std::string_view name, int32_t day);

  virtual bool GetLogical(int n) const {
    if (n >= 1 && n <= FieldCount() && Slot(n).length == 1)
      return IsTrueLetter(RecordBuffer()[Slot(n).offset]);
    return DecodeLogical(n);
  }
  bool GetLogicalByName(std::string_view name);
  virtual bool SetLogical(int n, bool value);
  bool SetLogicalByName(std::string_view name, bool value);

  [[gnu::always_inline]] virtual double GetNumber(int n) const {
    double v;
    if (n >= 1 && n <= FieldCount() && Slot(n).textNumber &&
        DecodeNumberText(RecordBuffer() + Slot(n).offset, Slot(n).length, Slot(n).numberDot, v))
      return v;
    return DecodeNumber(n);
  }
  double GetNumberByName(std::string_view name);
  // Text-held numbers that do not fit are stored with fewer decimals when
  // rounding suffices, else raise 1011 and leave the record unchanged.
  virtual bool SetNumber(int n, double value);
  bool SetNumberByName(std::string_view name, double value);

  virtual std::string GetDisplayText(int n) const;
  std::string GetDisplayTextByName(std::string_view name);
  virtual bool SetValueText(int n, std::string_view text);
  bool SetValueTextByName(std::string_view name, std::string_view text);

  // Raw text of the record as last read or written.
  std::string GetSavedText(std::string_view name);
  void ClearChangeFlags();
  // Blanks buffer, makes it current while ";"-separated names take values
  // through SetValueTextByName, then restores the table's own buffer.
  void SetFieldsFromValues(uint8_t* buffer, std::string_view names, const std::vector<std::string>& values);

  // A dBase level 7 O, @, + or I field: binary, big-endian, sortable.
  bool IsLevel7Binary(int n) const;
  // Date and time of a T or level 7 @ field; false when it holds none.
  bool GetTimestamp(int n, int32_t& day, int32_t& ms) const;

  // VFP null flag of field n, or a level 7 binary field holding no value
  // (false for fields that cannot be null).
  bool IsNull(int n) const;
  // True for the memo-like fields whose value is a block number: M, G, P,
  // W, and B outside VFP tables.
  bool IsMemoField(int n) const;
  // ---- Memo accessors (fox_file_memo.cpp) ----
  // The memo object behind field n when it is an M, G or memo-like B field
  // (null otherwise). Raises error 2 (context 6101) when the memo file is missing.
  TxbMemo* MemoFor(int n);
  // Before the first memo write through this table's memo object: the memo
  // file's header is usable and no record points past its end, where new
  // memos would go and be shared by two records. Raises 1005 otherwise.
  void RequireMemoFitForWrites(TxbMemo& memo);
  // Block number held by field n (0: no memo); 1005 when it is not one.
  uint32_t MemoBlock(int n) const;
  // Length of field n's memo text; 0 without a block or a memo file.
  uint32_t MemoLength(int n);
  // Reads at most size bytes of field n's memo into buffer; size becomes
  // the count read. A missing memo file reads as empty.
  void ReadMemo(int n, void* buffer, uint32_t& size);
  std::string ReadMemo(int n);
  // Writes field n's memo and stores its block in the field (0 for empty
  // data); returns the block. On any failure the field keeps its old block.
  uint32_t WriteMemo(int n, const void* data, uint32_t size);
  uint32_t WriteMemo(int n, std::string_view data);
  // ---- end of memo accessors ----

  // Hook for generic functions of the expression engine; -1 = not available.
  virtual int UserFunction(int request, std::string_view functionName, std::string& value, char& typeLetter,
                           uint8_t& extra) {
    return -1;
  }

 private:
  // The general decoders behind GetDate, GetLogical and GetNumber.
  int32_t DecodeDate(int n) const;
  bool DecodeLogical(int n) const;
  double DecodeNumber(int n) const;
  void Touch(int n, bool textPath);
  void SetNullFlagBit(int bit, bool on);
  // A memo block held as a 4-byte integer (VFP) rather than as text.
  bool BinaryBlock(char type, int length) const {
    return IsVfp() && length == 4 && (type == 'M' || type == 'G' || type == 'P' || type == 'W');
  }
  void ClearLevel7Binary(int n);  // the empty value: zero bytes
};

}  // namespace kelmora
