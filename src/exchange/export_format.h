#pragma once
// What every file export shares: the user's export settings, which fields
// are exported, the safe-file-name rule, and how one field value becomes
// the text a layout writes (before the layout's own quoting or escaping).
// Plain C++ over the dataset layer: the program and kelmora-cli share it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/data_set.h"

namespace kelmora {

enum class TExportEncoding : uint8_t {
  kUtf16Le,  // with the byte order mark FF FE: what the program writes by default
  kUtf8,     // no byte order mark: what other tools read most easily
  kUtf8Bom,  // with EF BB BF
};

// The export settings of the settings file.
struct TExportSettings {
  char delimiter = ',';       // Delimiter: separator of CSV files
  char decimalSymbol = '.';   // DecimalSep: replaces the decimal point of numbers
  bool noDoubleQuotes = false;  // NoDoubleQuotes: text unquoted where that stays unambiguous
  TExportEncoding encoding = TExportEncoding::kUtf16Le;
  // Date and time formats in the letters of FormatDateTimeText; empty: the
  // engine locale's short date format and time format.
  std::string shortDateFormat, timeFormat;
};

// A field of a class the text layouts can show, and shown (visible).
bool IsExportableClass(TkmFieldClass c);
bool IsExportableField(const TkmField& field);
// The fields to export: the exportable ones in field order, or, when names
// are given, those fields in that order (an unknown or non-exportable name
// raises ExbDataSetError naming it).
std::vector<TkmField*> ExportFields(const TkmDataSet& dataSet, const std::vector<std::string>& names);

// A text usable as a file name stem: trimmed; "File Name has path of
// file." for a path, "File Extension contains non ASCII characters." for
// such an extension (ExbDataSetError); punctuation and blanks become "_",
// runs of "_" one, trailing ones and one leading one removed.
std::string MakeSafeFileName(std::string_view text);
// The replacing part of that rule alone, for any text (a field name may hold a "/").
std::string SafeNameText(std::string_view text);
// The name an export writes: the file part in lower case (ASCII letters),
// so that the file is created under its final name.
std::string LowerCaseFileName(std::string_view path);
// name with ext (".csv") added when its file part has no extension.
std::string WithDefaultExtension(std::string_view name, std::string_view ext);

// A date or time format compiled once for a column of values.
class TDateTimeFormat {
 public:
  TDateTimeFormat() = default;
  // timePart: "m" after an hour and alone is minutes (a time format).
  TDateTimeFormat(std::string_view format, bool timePart);
  void Append(std::string& out, int year, int month, int day, int hour, int minute, int second) const;

 private:
  enum class Tok : uint8_t { kLiteral, kYear2, kYear4, kMonth1, kMonth2, kDay1, kDay2, kHour1, kHour2, kMin1, kMin2,
                             kSec1, kSec2 };
  struct Item {
    Tok tok;
    char ch;
  };
  std::vector<Item> items_;
};

// How one layout writes values (before its quoting or escaping).
struct TCellStyle {
  enum class Dates : uint8_t {
    kLocale,      // short date format, time format after a blank (left out at midnight)
    kIso,         // yyyy-mm-ddThh:mm:ss
    kDataPacket,  // yyyymmdd, yyyymmddThh:mm:ssmmm
  };
  char decimalSymbol = '.';
  std::string_view trueText = "1", falseText = "0";
  Dates dates = Dates::kLocale;
  TDateTimeFormat dateFormat, timeFormat;
  bool utf8Memos = false;  // memo bytes are UTF-8 text (an Interbase UTF8 source)
  // The style of the text layouts (CSV, TAB, HTML, TXT) for settings.
  static TCellStyle ForText(const TExportSettings& settings);
  // Simple XML: "." decimals, TRUE/FALSE, ISO date-times.
  static TCellStyle ForXml();
};

// Appends the text of v, a value of a field of class c, to out; returns
// false (out unchanged) for a null value. Text loses its trailing blanks.
bool AppendCellText(std::string& out, TkmFieldClass c, const TkmValue& v, const TCellStyle& style);
// A number's text with its first '.' replaced by the decimal symbol.
void AppendNumberText(std::string& out, std::string_view digits, char decimalSymbol);
// Appends the date of a day number (and the time of ms when withTime).
void AppendDateTime(std::string& out, int32_t day, int32_t ms, bool withTime, const TCellStyle& style);
// The same from the parts of a date (year..day) and a time.
void AppendDateParts(std::string& out, int year, int month, int day, int32_t ms, bool withTime,
                     const TCellStyle& style);

// Number of characters (code points) of UTF-8 text.
size_t Utf8Length(std::string_view text);

}  // namespace kelmora
