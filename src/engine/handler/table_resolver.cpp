/*
 * Answers the expression evaluator's questions about a table by passing each one to the wrapped
 * TxbFoxFile, so every value reflects whatever record the table is on when evaluation runs. Field
 * descriptions, values and position flags pass straight through, with two adjustments: a VFP
 * varchar is reported as type C, and field text is cut at its first NUL byte. Generic functions go
 * to the installed hooks when they are set. Otherwise they go to the table's UserFunction, whose
 * raw answer is decoded by the type letter it returns.
 */
#include "engine/handler/table_resolver.h"

#include <cstring>

#include "engine/table/fox_file.h"
#include "engine/values/text_helpers.h"

namespace kelmora {

int TxbTableResolver::FieldCount() const { return table_.FieldCount(); }

TxbExpFieldInfo TxbTableResolver::FieldInfo(int n) const {
  TxbExpFieldInfo info;
  info.name = table_.FieldName(n);
  // A varchar is text to expressions, like C.
  info.type = table_.FieldType(n) == 'V' && table_.IsVfp() ? 'C' : table_.FieldType(n);
  info.length = table_.FieldLength(n);
  info.decimals = table_.FieldDecimals(n);
  return info;
}

int TxbTableResolver::CodePage() const { return table_.CodePage(); }
bool TxbTableResolver::IsOem() const { return table_.IsOem(); }
std::string TxbTableResolver::Alias() const { return NameWithoutExtension(table_.FileName()); }

// Bytes from the first NUL onwards are dropped, so a field holding "AB\0\0" reads as "AB". A field
// with no NUL comes back whole.
std::string_view TxbTableResolver::FieldText(int n) {
  std::string_view bytes = table_.ValueBytes(n);
  size_t nul = bytes.find('\0');
  return nul == std::string_view::npos ? bytes : bytes.substr(0, nul);
}

double TxbTableResolver::FieldNumber(int n) { return table_.GetNumber(n); }
int32_t TxbTableResolver::FieldDate(int n) { return table_.GetDate(n); }
bool TxbTableResolver::FieldLogical(int n) { return table_.GetLogical(n); }

std::string TxbTableResolver::FieldMemo(int n) {
  // A missing memo file reads as empty, like an empty memo.
  return table_.ReadMemo(n);
}

bool TxbTableResolver::FieldIsNull(int n) { return table_.IsNull(n); }
int32_t TxbTableResolver::RecNo() { return table_.RecNo(); }
int32_t TxbTableResolver::RecordCount() { return table_.RecordCount(); }
bool TxbTableResolver::Deleted() { return table_.IsDeleted(); }
bool TxbTableResolver::Bof() { return table_.IsBof(); }
bool TxbTableResolver::Eof() { return table_.IsEof(); }

// A set find hook decides on its own. The fallback counts any UserFunction result other than -1 as
// found and discards the value, letter and extra it fills in.
bool TxbTableResolver::FindGenericFunction(const std::string& upperName) {
  if (find_) return find_(upperName);
  std::string value;
  char letter = 0;
  uint8_t extra = 0;
  return table_.UserFunction(kUserFunctionFind, upperName, value, letter, extra) != -1;
}

bool TxbTableResolver::CallGenericFunction(const std::string& upperName, TxbExpCall& call, TxbExpValue& result) {
  if (call_) return call_(upperName, call, result);
  // The table's own hook sees no arguments; its answer is decoded by type letter.
  std::string value;
  char letter = 0;
  uint8_t extra = 0;
  if (table_.UserFunction(kUserFunctionParse, upperName, value, letter, extra) == -1) return false;
  switch (letter) {
    case 'C': {
      size_t nul = value.find('\0');
      result.SetText(nul == std::string::npos ? value : value.substr(0, nul));
      return true;
    }
    case 'D': {
      // An answer too short for its letter fails the call instead of being read past its end.
      if (value.size() < 4) return false;
      int32_t day;
      std::memcpy(&day, value.data(), 4);  // machine order, as the hook wrote it
      result.SetNumber(day, TxbExpType::kDate);
      return true;
    }
    case 'F':
    case 'N': {
      if (value.size() < 8) return false;
      double d;
      std::memcpy(&d, value.data(), 8);
      result.SetNumber(d);
      return true;
    }
    case 'L': result.SetLogical(!value.empty() && IsTrueLetter(static_cast<unsigned char>(value[0]))); return true;
    // Any other letter fails the call, including 0 when the hook never sets one.
    default: return false;
  }
}

}  // namespace kelmora
