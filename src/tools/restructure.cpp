/*
 * Rewrites a DBF table to a new list of fields (TxbFieldPlan) while keeping its records, its memo
 * and every index tag that can still be built. CheckPlan validates the plan into a Layout, FatesOf
 * compares that layout with the stored descriptors to learn which fields are renamed or dropped
 * and whether only names change, and PlanTags adjusts the saved tag definitions to match. A change
 * of names alone copies the file byte for byte with new descriptor names. Any other change builds
 * a fresh table and moves each value through a Cell, converting between types and asking the
 * caller what to do with values that no longer fit. Both paths write into a work folder, and
 * FinishRewrite swaps the files in.
 */
#include "tools/restructure.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "engine/file/byte_order.h"
#include "engine/file/errors.h"
#include "engine/file/work_folder.h"
#include "engine/table/table_builder.h"
#include "engine/values/code_page.h"
#include "engine/values/dbf_date.h"
#include "engine/values/locale.h"
#include "engine/values/text_helpers.h"
#include "tools/expression_names.h"
#include "tools/table_rewrite.h"

namespace kelmora {

namespace {

// Message-only errors tell the caller the text is meant for the user as it stands.
[[noreturn]] void Refuse(const std::string& text) { throw ExbTableError(text, err::kMessageOnly); }

}  // namespace

// The header's version flags are checked first. Only a table whose flags name no family falls
// through to the companion-file tests.
TCreateDbfType TableFamily(const TxbFox& t) {
  if (t.IsVfp()) return TCreateDbfType::VFP3;
  if (t.IsFoxFamily()) return TCreateDbfType::FoxPro2;
  if (t.IsDbase4Family()) return TCreateDbfType::DbaseIV;
  // 0x03 says only "no memo": the companions tell the family.
  if (t.MemoKind() == TxbMemoKind::kFpt || t.ProductionIndexKind() == TxbIndexKind::kCdx) return TCreateDbfType::FoxPro2;
  if (t.ProductionIndexKind() == TxbIndexKind::kMdx) return TCreateDbfType::DbaseIV;
  return TCreateDbfType::DbaseIII;
}

namespace {

// Upper-cases byte by byte through the code page's table, so the text keeps its length.
std::string UpperBytes(std::string_view s, int codePage) {
  const TxbCodePageTable& t = CodePageTable(codePage);
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(t.upper[static_cast<unsigned char>(c)]);
  return out;
}

// The descriptor area as it is in the file, unscrambled: names exactly as
// stored, whatever the open did to them in memory.
std::vector<uint8_t> RawDescriptors(TxbFox& t) {
  // The descriptors start at byte 32, one block of kDescriptorSize per field. They are read from
  // disk rather than taken from the open table, so renames compare against the names exactly as
  // stored.
  const size_t n = static_cast<size_t>(t.FieldCount()) * kDescriptorSize;
  std::vector<uint8_t> area(n);
  if (t.TxbFile::ReadAt(32, area.data(), static_cast<int64_t>(n)) != static_cast<int64_t>(n))
    t.RaiseError(err::kShortRead, ctx::kTableHeader, t.FileName());
  // An encrypted table's descriptors are unscrambled with its password. CopyRenamed scrambles them
  // again before writing.
  if (t.IsEncrypted()) TxbDbfFile::Scramble(area.data(), area.size(), t.ReadPassword());
  return area;
}

// Field numbers start at 1. A name runs to its first zero byte, and to at most 11 bytes.
std::string RawName(const std::vector<uint8_t>& area, int field) {
  const char* p = reinterpret_cast<const char*>(&area[static_cast<size_t>(field - 1) * kDescriptorSize]);
  return std::string(p, strnlen(p, 11));
}

}  // namespace

// Returns the width a type always has in this family, or 0 when the plan's width applies. For
// example, M is 4 in Visual FoxPro and 10 elsewhere.
int FixedFieldWidth(char type, TCreateDbfType family) {
  const bool vfp = family == TCreateDbfType::VFP3;
  switch (type) {
    case 'D': return 8;
    case 'L': return 1;
    case 'M':
    case 'G': return vfp ? 4 : 10;
    case 'I': return 4;
    case 'T':
    case 'Y': return 8;
    case 'B': return vfp ? 8 : 10;
    default: return 0;
  }
}

// at() throws std::out_of_range for any family not in the map.
const std::string& FieldTypesOf(TCreateDbfType family) {
  static const std::map<TCreateDbfType, std::string> kTypes = {{TCreateDbfType::DbaseIII, "CNFDLM"},
                                                                {TCreateDbfType::DbaseIV, "CNFDLMGB"},
                                                                {TCreateDbfType::FoxPro2, "CNFDLMG"},
                                                                {TCreateDbfType::VFP3, "CNFDLMGIBTYVQ"}};
  return kTypes.at(family);
}

namespace {

bool TypeAllowed(char type, TCreateDbfType family) { return FieldTypesOf(family).find(type) != std::string::npos; }

// A plan entry after checking. The type is upper-cased and the width and decimals are the ones
// that will be written, which can differ from the plan's for fixed types.
struct Column {
  TxbFieldPlan plan;
  std::string bytes;  // name in the table's code page, upper case
  int width = 0, decimals = 0;
};

struct Layout {
  TCreateDbfType family;
  int codePage;
  std::vector<Column> columns;
};

// Throws on the first rule broken, so the user sees one problem at a time. Rules are checked field
// by field, in plan order.
Layout CheckPlan(TxbFox& t, const std::vector<TxbFieldPlan>& plan) {
  Layout layout{TableFamily(t), t.CodePage(), {}};
  if (plan.empty()) Refuse("A table needs at least one field");
  std::set<std::string> names;
  std::set<int> sources;
  for (const auto& p : plan) {
    Column c{p, {}, p.width, p.decimals};
    c.plan.type = static_cast<char>(std::toupper(static_cast<unsigned char>(p.type)));
    const char type = c.plan.type;
    if (p.name.empty()) Refuse("A field has no name");
    // With code page 0 the UTF-8 bytes are used as they are.
    c.bytes = UpperBytes(layout.codePage ? FromUtf8(p.name, layout.codePage) : p.name, layout.codePage);
    if (c.bytes.size() > 10) Refuse("Field name " + p.name + " is longer than 10 characters");
    // A '?' that the user did not type is taken as a character the conversion could not map.
    if (c.bytes.find('?') != std::string::npos && p.name.find('?') == std::string::npos)
      Refuse("Field name " + p.name + " has characters the table's code page lacks");
    const unsigned char first = static_cast<unsigned char>(c.bytes[0]);
    // The test runs after upper-casing, so lower-case letters already count as letters. A digit or
    // '_' in front is refused.
    if (first < 'A' || (first > 'Z' && first < 0x80)) Refuse("Field name " + p.name + " must begin with a letter");
    for (unsigned char b : c.bytes)
      if (!(std::isalnum(b) || b == '_' || b >= 0x80)) Refuse("Field name " + p.name + " has a character names cannot hold");
    // Names are compared after upper-casing, so "id" and "ID" clash.
    if (!names.insert(c.bytes).second) Refuse("Field name " + p.name + " is used twice");
    if (!TypeAllowed(type, layout.family))
      Refuse(std::string("Field type ") + type + " of " + p.name + " is not available in this kind of table");
    // Fixed types ignore the plan's width. Y always gets 4 decimals, and a Visual FoxPro B keeps
    // the plan's decimals clamped to 0..18: width 3 with 25 decimals becomes width 8 with 18
    // decimals.
    if (int fixed = FixedFieldWidth(type, layout.family)) {
      c.width = fixed;
      c.decimals = type == 'Y' ? 4 : type == 'B' && layout.family == TCreateDbfType::VFP3 ? std::clamp(p.decimals, 0, 18) : 0;
    } else if (type == 'C' || type == 'V' || type == 'Q') {
      if (p.width < 1 || p.width > 254) Refuse("Width of " + p.name + " must be 1 to 254");
      c.decimals = 0;
    } else {  // N, F
      if (p.width < 1 || p.width > 20) Refuse("Width of " + p.name + " must be 1 to 20");
      if (p.decimals < 0 || p.decimals > 15 || (p.decimals > 0 && p.decimals >= p.width))
        Refuse("Decimals of " + p.name + " must be below its width");
    }
    // oldField 0 marks a new field. Any other value must name a user field of the old table, and
    // each old field may feed only one column.
    if (p.oldField != 0) {
      if (p.oldField < 1 || p.oldField > t.FieldCount() || t.IsSystemField(p.oldField))
        Refuse("Field " + p.name + " names no field of the table");
      if (!sources.insert(p.oldField).second) Refuse("Field " + p.name + " takes a field the plan already uses");
    }
    layout.columns.push_back(std::move(c));
  }
  return layout;
}

// --- Values -----------------------------------------------------------------

struct Cell {
  // The one value read from an old field and carried across a type change. kBlank marks fields
  // holding no value.
  enum Kind { kBlank, kText, kNumber, kDate, kDateTime, kLogical, kBinary } kind = kBlank;
  std::string text;  // kText, kBinary; for kNumber the stored text when it was text
  double number = 0;
  int32_t day = 0, ms = 0;
  bool logical = false;
};

// Empty or unreadable values give kBlank, so StoreCell writes a blank instead of converting
// nothing. C and V are right-trimmed. N and F keep both their trimmed text and their number. A
// dBase B is read as a memo, a Visual FoxPro B as a number. D and T need a day above 0, and L
// needs a recognised true or false letter.
Cell ReadCell(TxbFox& t, int n) {
  Cell c;
  const char type = t.FieldType(n);
  switch (type) {
    case 'C':
    case 'V': {
      std::string s(TrimRight(t.GetText(n)));
      if (!s.empty()) c = {Cell::kText, s};
      break;
    }
    case 'N':
    case 'F': {
      std::string s(Trim(t.GetText(n)));
      if (!s.empty()) c = {Cell::kNumber, s, t.GetNumber(n)};
      break;
    }
    case 'I':
    case 'Y': c = {Cell::kNumber, "", t.GetNumber(n)}; break;
    case 'B':
      if (t.IsVfp()) {
        c = {Cell::kNumber, "", t.GetNumber(n)};
        break;
      }
      [[fallthrough]];
    case 'M':
    case 'G':
    case 'P':
    case 'W': {
      std::string data = t.ReadMemo(n);
      // A text memo is text; the binary kinds (and VFP memos flagged binary) stay bytes.
      const bool binary = type != 'M' || (t.IsVfp() && (t.FieldFlags(n) & 0x04));
      if (!data.empty()) c = {binary ? Cell::kBinary : Cell::kText, std::move(data)};
      break;
    }
    case 'Q': {
      std::string_view b = t.ValueBytes(n);
      if (!b.empty()) c = {Cell::kBinary, std::string(b)};
      break;
    }
    case 'D':
      if (int32_t day = t.GetDate(n); day > 0) {
        c.kind = Cell::kDate;
        c.day = day;
      }
      break;
    case 'T':
      if (t.GetTimestamp(n, c.day, c.ms) && c.day > 0) c.kind = Cell::kDateTime;
      break;
    case 'L': {
      const char b = t.FieldBytes(n).empty() ? ' ' : t.FieldBytes(n)[0];
      if (IsTrueLetter(static_cast<unsigned char>(b)) || IsFalseLetter(static_cast<unsigned char>(b))) {
        c.kind = Cell::kLogical;
        c.logical = IsTrueLetter(static_cast<unsigned char>(b));
      }
      break;
    }
    default: break;
  }
  return c;
}

// Fifteen significant digits, e.g. 0.1 gives "0.1" and 1e20 gives "1e+20".
std::string NumberText(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

// The text form of a value, as a C or M field gets it.
std::string TextOf(const Cell& c) {
  switch (c.kind) {
    case Cell::kText:
    case Cell::kBinary: return c.text;
    case Cell::kNumber: return c.text.empty() ? NumberText(c.number) : c.text;
    case Cell::kDate: return TxbDBFDate::DayToText(c.day);
    case Cell::kDateTime: return TxbDBFDate::DayTimeToIso(c.day, c.ms);
    case Cell::kLogical: return c.logical ? "T" : "F";
    default: return "";
  }
}

// A comma is read as a decimal point, so "3,5" gives 3.5. The whole text must parse and the result
// must be finite, so "12abc" and "1,234.5" (which becomes "1.234.5") both fail.
bool ParseNumber(std::string_view text, double& v) {
  std::string s(Trim(text));
  for (auto& ch : s)
    if (ch == ',') ch = '.';
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return end && *end == '\0' && std::isfinite(v);
}

// A ten-character yyyy-mm-dd text is tried first, and an invalid month or day there fails at once.
// Other texts go to TryTextToDay and must give a day above 0.
bool ParseDay(std::string_view text, int32_t& day) {
  std::string s(Trim(text));
  int y, m, d;
  char a, b;
  if (s.size() == 10 && std::sscanf(s.c_str(), "%4d%c%2d%c%2d", &y, &a, &m, &b, &d) == 5 && a == '-' && b == '-') {
    if (!TxbDBFDate::IsValidYmd(y, m, d)) return false;
    day = TxbDBFDate::FromYmd(y, m, d);
    return true;
  }
  return TxbDBFDate::TryTextToDay(s, day) && day > 0;
}

// Expects text already upper-cased in the code page. The Russian words are converted into the code
// page before comparing and are tried only when the code page is known. Any other text, such as
// "X" or "YES", counts as true.
bool FalseWord(const std::string& upper, int codePage) {
  static const char* kWords[] = {"F", "N", "FALSE", "NO", ".F."};
  for (const char* w : kWords)
    if (upper == w) return true;
  if (!CodePageKnown(codePage)) return false;
  static const char* kRussian[] = {"Н", "НЕТ", "Л", "ЛОЖЬ"};
  for (const char* w : kRussian)
    if (upper == FromUtf8(w, codePage)) return true;
  return false;
}

// kUnconverted: the kind has no form in this type. kCut: text was shortened. kDoesNotFit: a value
// would change if stored, and the user is asked.
enum class Stored { kOk, kUnconverted, kCut, kDoesNotFit };

// Spaces over the whole width, which is how these fields store "no value".
void BlankField(TxbFox& t, int n) {
  std::memset(t.RecordBuffer() + t.FieldOffset(n), ' ', static_cast<size_t>(t.FieldLength(n)));
}

Stored StoreNumber(TxbFox& t, int n, const Cell& c, double v) {
  const char type = t.FieldType(n);
  if (type == 'I' && (v > 2147483647.0 || v < -2147483648.0)) return Stored::kDoesNotFit;
  if (type == 'Y' && std::fabs(v) >= 922337203685477.0) return Stored::kDoesNotFit;
  if (type == 'I') v = std::round(v);
  if ((type == 'N' || type == 'F') && !c.text.empty() && c.kind == Cell::kNumber) {
    // The stored digits as they were, when they fit with the same decimals.
    const size_t dot = c.text.find('.');
    const int decimals = dot == std::string::npos ? 0 : static_cast<int>(c.text.size() - dot - 1);
    if (decimals == t.FieldDecimals(n) && static_cast<int>(c.text.size()) <= t.FieldLength(n)) {
      t.SetText(n, c.text);
      return Stored::kOk;
    }
  }
  try {
    t.SetNumber(n, v);
  } catch (const ExbEngineError& e) {
    // Only a too-large number becomes kDoesNotFit. Any other engine error propagates.
    if (e.code() == err::kNumberTooLarge) return Stored::kDoesNotFit;
    throw;
  }
  return Stored::kOk;
}

// Writes one Cell into field n of the fresh table's record buffer and says how it went. A blank
// spaces only C, N, F, D and L; other types keep what the record buffer already holds.
Stored StoreCell(TxbFox& t, int n, const Cell& c, int codePage) {
  const char type = t.FieldType(n);
  if (c.kind == Cell::kBlank) {
    if (type == 'C' || type == 'N' || type == 'F' || type == 'D' || type == 'L') BlankField(t, n);
    return Stored::kOk;
  }
  switch (type) {
    case 'Q': {  // varbinary: the bytes of a binary value or a text, cut to the width
      if (c.kind != Cell::kBinary && c.kind != Cell::kText) return Stored::kUnconverted;
      const size_t width = static_cast<size_t>(t.FieldLength(n));
      t.SetText(n, std::string_view(c.text).substr(0, width));
      // The cut is reported, but the shortened bytes are still stored.
      return c.text.size() > width ? Stored::kCut : Stored::kOk;
    }
    case 'C':
    case 'V': {
      if (c.kind == Cell::kBinary) return Stored::kUnconverted;
      std::string s = TextOf(c);
      const size_t width = static_cast<size_t>(t.FieldLength(n));
      Stored r = Stored::kOk;
      // Extra length made only of spaces is dropped silently: "AB" plus six spaces fits C(4). Text
      // is cut with kCut. A number or date that is too long, e.g. 123456 into C(4), is
      // kDoesNotFit.
      if (s.size() > width) {
        if (TrimRight(std::string_view(s).substr(width)).empty()) {
          s.resize(width);
        } else if (c.kind == Cell::kText) {
          s.resize(width);
          r = Stored::kCut;
        } else {
          return Stored::kDoesNotFit;  // cutting a number's or a date's text changes it
        }
      }
      t.SetText(n, s);
      return r;
    }
    case 'M':
    case 'G':
    case 'P':
    case 'W':
    case 'B':
      // A Visual FoxPro B is numeric and falls to the second switch. Other memo kinds need bytes,
      // while M takes the text form of any kind, so a date becomes its date text.
      if (type == 'B' && t.IsVfp()) break;
      if (type != 'M' && c.kind != Cell::kBinary) return Stored::kUnconverted;
      t.WriteMemo(n, TextOf(c));
      return Stored::kOk;
    default: break;
  }
  switch (type) {
    case 'N':
    case 'F':
    case 'I':
    case 'Y':
    case 'B': {
      double v = 0;
      // A date becomes its day number. A timestamp or binary value has no numeric form.
      switch (c.kind) {
        case Cell::kNumber: v = c.number; break;
        case Cell::kText:
          if (!ParseNumber(c.text, v)) return Stored::kUnconverted;
          break;
        case Cell::kLogical: v = c.logical ? 1 : 0; break;
        case Cell::kDate: v = c.day; break;
        default: return Stored::kUnconverted;
      }
      return StoreNumber(t, n, c, v);
    }
    case 'D':
    case 'T': {
      int32_t day = 0, ms = 0;
      switch (c.kind) {
        case Cell::kDate: day = c.day; break;
        case Cell::kDateTime:
          day = c.day;
          // A D field drops the time of a timestamp.
          ms = type == 'T' ? c.ms : 0;
          break;
        case Cell::kText:
          if (!ParseDay(c.text, day)) return Stored::kUnconverted;
          break;
        case Cell::kNumber:
          // A number is taken as a day number only where it is one.
          if (c.number != std::floor(c.number) || c.number < TxbDBFDate::kDayOfYearOne || c.number > 5373484)
            return Stored::kUnconverted;
          day = static_cast<int32_t>(c.number);
          break;
        default: return Stored::kUnconverted;
      }
      if (type == 'D') {
        t.SetDate(n, day);
      } else {
        t.SetValueText(n, TxbDBFDate::DayTimeToIso(day, ms));
      }
      return Stored::kOk;
    }
    case 'L':
      switch (c.kind) {
        case Cell::kLogical: t.SetLogical(n, c.logical); return Stored::kOk;
        // Any nonzero number is true. Dates and timestamps have no logical form.
        case Cell::kNumber: t.SetLogical(n, c.number != 0); return Stored::kOk;
        case Cell::kText: t.SetLogical(n, !FalseWord(UpperBytes(Trim(c.text), codePage), codePage)); return Stored::kOk;
        default: return Stored::kUnconverted;
      }
    default: return Stored::kUnconverted;
  }
}

// What happens to the old fields: renamed, kept, dropped.
struct FieldFates {
  std::map<std::string, std::string> renames;  // stored name -> new name, in the table's code page
  std::vector<std::string> dropped;             // stored names
  bool namesOnly = false;                       // no field added, dropped, moved or changed but in name
};

// namesOnly starts true only when the plan has as many columns as the old table has fields besides
// null flags. A rename is recorded only when the upper-cased stored name differs, so "Cust"
// planned as "CUST" is no rename. Rename keys are the stored bytes, which is the form tag
// expressions are matched against.
FieldFates FatesOf(TxbFox& old, const Layout& layout, const std::vector<uint8_t>& area) {
  FieldFates fates;
  std::set<int> kept;
  fates.namesOnly = static_cast<int>(layout.columns.size()) == old.FieldCount() - (old.NullFlagsField() ? 1 : 0);
  for (size_t i = 0; i < layout.columns.size(); ++i) {
    const Column& c = layout.columns[i];
    const int from = c.plan.oldField;
    if (from == 0) {
      fates.namesOnly = false;
      continue;
    }
    kept.insert(from);
    const std::string oldName = RawName(area, from);
    if (UpperBytes(oldName, layout.codePage) != c.bytes) fates.renames[oldName] = c.bytes;
    // Any move, type change or new width or decimals means the records must be rebuilt.
    if (from != static_cast<int>(i) + 1 || old.FieldType(from) != c.plan.type || old.FieldLength(from) != c.width ||
        old.FieldDecimals(from) != c.decimals)
      fates.namesOnly = false;
  }
  // Every user field that no column takes is dropped, by its stored name.
  for (int f = 1; f <= old.FieldCount(); ++f)
    if (!kept.count(f) && !old.IsSystemField(f)) fates.dropped.push_back(RawName(area, f));
  // A VFP table with null flags is rebuilt: the builder lays them out anew.
  if (old.NullFlagsField()) fates.namesOnly = false;
  return fates;
}

// --- Tags -------------------------------------------------------------------

// Which saved tags the new table keeps, with renamed fields renamed in them.
void PlanTags(TxbSavedTags& saved, const std::map<std::string, std::string>& renames,
              const std::vector<std::string>& dropped, int codePage, std::vector<TxbTagFailure>& notes) {
  // Works on copies of the saved tags and then replaces the list, so dropped tags vanish and kept
  // ones carry their new texts.
  std::vector<TxbSavedTag> kept;
  for (TxbSavedTag s : saved.Tags()) {
    TxbTagDefinition& t = s.tag;
    std::string uses;
    // The first dropped field found in the key or the FOR condition condemns the tag, and it is
    // named in the note.
    for (const auto& d : dropped)
      if (uses.empty() && (UsesIdentifier(t.key, d, codePage) || UsesIdentifier(t.forExpression, d, codePage)))
        uses = d;
    if (!uses.empty()) {
      notes.push_back({s.file, t.name, "uses dropped field " + ToUtf8(uses, codePage)});
      continue;
    }
    // Matching ignores case and skips function names: with {CUST: CLIENT}, "UPPER(cust)+ID"
    // becomes "UPPER(CLIENT)+ID". A tag named CUST in a CDX becomes CLIENT, while one named CUSTNO
    // stays as it is.
    t.key = RenameIdentifiers(t.key, renames, codePage);
    t.forExpression = RenameIdentifiers(t.forExpression, renames, codePage);
    // A single-order file's tag is its file, which keeps its name.
    const TxbIndexKind kind = IndexKindOfPath(s.file);
    if (kind == TxbIndexKind::kCdx || kind == TxbIndexKind::kMdx) t.name = RenameIdentifiers(t.name, renames, codePage);
    kept.push_back(std::move(s));
  }
  saved.MutableTags() = std::move(kept);
}

// --- The copies -----------------------------------------------------------------

// Only names differ: the table file with the descriptors' name bytes of
// the renamed fields replaced, everything else as it was.
void CopyRenamed(TxbFox& old, const Layout& layout, std::vector<uint8_t> area, const std::string& to,
                 const TxbToolRun& run) {
  // Each column writes into its own old descriptor, which works because namesOnly means column i
  // came from field i. The 11 name bytes are zeroed first, and new names have at most 10 bytes, so
  // a terminator always remains.
  for (const auto& c : layout.columns) {
    uint8_t* d = &area[static_cast<size_t>(c.plan.oldField - 1) * kDescriptorSize];
    if (UpperBytes(RawName(area, c.plan.oldField), layout.codePage) == c.bytes) continue;
    std::memset(d, 0, 11);
    std::memcpy(d, c.bytes.data(), c.bytes.size());
  }
  // The descriptors are scrambled again so that they match the copied data, which is copied as it
  // is.
  if (old.IsEncrypted()) TxbDbfFile::Scramble(area.data(), area.size(), old.ReadPassword());
  TxbFile out(to, false, true);
  out.Create();
  const int64_t size = old.TxbFile::FileSize();
  // The file is copied in 4 MiB chunks, and progress counts bytes. An empty file allocates no
  // buffer and skips the loop.
  const int64_t chunk = 1 << 22;
  std::vector<uint8_t> buf(static_cast<size_t>(std::min(size, chunk)));
  TxbRunPhase phase(run, TxbProgressStage::kRestructure, size);
  for (int64_t at = 0; at < size; at += chunk) {
    const int64_t n = std::min(chunk, size - at);
    if (old.TxbFile::ReadAt(at, buf.data(), n) != n) old.RaiseError(err::kShortRead, ctx::kRead, old.FileName());
    out.WriteAt(at, buf.data(), n);
    phase.Step(at + n);
  }
  // The header and records go first, then the edited descriptor area overwrites the copy at byte
  // 32.
  out.WriteAt(32, area.data(), static_cast<int64_t>(area.size()));
  out.Flush();
  out.Close();
  phase.Done();
}

// Builds the new table for one rewrite and fills it record by record. Counts, cuts and blanked
// values are collected in result. blankAll stays set for the rest of the run once the user answers
// "blank all".
struct Copier {
  TxbFox& old;
  const Layout& layout;
  const TxbToolRun& run;
  TxbRestructureResult& result;
  bool blankAll = false;

  // Builds the new table at path and fills it; returns its memo file (empty when none).
  std::string Run(const std::string& path) {
    std::string memo;
    {
      // The builder lives only in this block, so it is gone before the table is opened again
      // below.
      std::unique_ptr<TxbDbfBuild> builder = MakeDbfBuilder(layout.family, path);
      for (const auto& c : layout.columns) builder->AddField(c.bytes, c.plan.type, c.width, c.decimals);
      builder->Build();
      // Byte 29 of a DBF header holds the language driver. Copying the old table's byte keeps its
      // declared code page.
      builder->HeaderImage()[29] = old.LanguageDriver();
      builder->WriteHeaderImage();
      if (builder->HasMemo()) memo = builder->MemoFileName();
      builder->Finish();
    }
    int32_t written = 0;
    {
      TxbFox fresh(path, false, true, "", false);
      // Values are converted in the old table's code page, so texts move between the two tables
      // unchanged.
      if (old.CodePage() != 0) fresh.SetCodePage(old.CodePage());
      const int32_t count = old.RecordCount();
      const int64_t header = fresh.HeaderLength(), length = fresh.RecordLength();
      old.SetReadAhead(true);
      TxbRunPhase phase(run, TxbProgressStage::kRestructure, count);
      for (int32_t r = 1; r <= count; ++r) {
        old.TxbFoxFile::GotoRecord(r);
        // Records are read by their position in the file. Stopping short raises an error, so a
        // record is never silently skipped.
        if (old.RecNo() != r) old.RaiseError(err::kShortRead, ctx::kRecordRead, old.FileName());
        fresh.BlankRecord();
        for (size_t i = 0; i < layout.columns.size(); ++i) CopyField(fresh, r, static_cast<int>(i) + 1, layout.columns[i]);
        // The deletion mark is carried over, so deleted records stay deleted.
        fresh.RecordBuffer()[0] = old.IsDeleted() ? '*' : ' ';
        // Records are written straight to their place in the file: with a header of 322 bytes and
        // 50-byte records, record 3 goes to 422.
        fresh.WriteAt(header + length * (r - 1), fresh.RecordBuffer(), length);
        written = r;
        phase.Step(r);
      }
      old.SetReadAhead(false);
      phase.Done();
      fresh.Flush();
    }
    // The records went in as raw writes: the count and the end mark follow.
    TxbFile file(path, false, true);
    file.Open();
    uint8_t head[32];
    if (file.ReadAt(0, head, 32) != 32) file.RaiseError(err::kShortRead, ctx::kTableHeader, path);
    // Offset 4 holds the record count.
    PutLE32(head + 4, static_cast<uint32_t>(written));
    file.WriteAt(0, head, 32);
    // Offsets 8 and 10 hold the header and record lengths. With 322 and 50 and 100 records, the
    // end mark goes at 5322 and the file is cut to 5323 bytes.
    const int64_t end = static_cast<int64_t>(GetLE16(head + 8)) + static_cast<int64_t>(GetLE16(head + 10)) * written;
    const uint8_t eof = 0x1A;
    file.WriteAt(end, &eof, 1);
    file.Truncate(end + 1);
    file.Flush();
    // Set only after the header is fixed. An exception in the loop leaves this step undone.
    result.records = written;
    return memo;
  }

  void CopyField(TxbFox& fresh, int32_t record, int n, const Column& c) {
    const int from = c.plan.oldField;
    // A new field has no value yet: blank, not the zero a blank record puts in numbers.
    if (from == 0) {
      StoreCell(fresh, n, Cell{}, layout.codePage);
      return;
    }
    const char oldType = old.FieldType(from);
    const bool memo = old.IsMemoField(from);
    // Same type, width and decimals copy the bytes as they are. Memo fields are excluded, because
    // their bytes point into the old memo file and the value must be written again.
    if (oldType == c.plan.type && !memo && old.FieldLength(from) == c.width && old.FieldDecimals(from) == c.decimals) {
      std::string_view b = old.FieldBytes(from);
      std::memcpy(fresh.RecordBuffer() + fresh.FieldOffset(n), b.data(), b.size());
      return;
    }
    // Everything else goes through a Cell. A value that cannot be converted is counted and blanked
    // without asking.
    const Cell cell = ReadCell(old, from);
    switch (StoreCell(fresh, n, cell, layout.codePage)) {
      case Stored::kOk: return;
      case Stored::kCut: ++result.textsCut; return;
      case Stored::kUnconverted:
        ++result.unconverted;
        StoreCell(fresh, n, Cell{}, layout.codePage);
        return;
      case Stored::kDoesNotFit: {
        TxbValueLoss loss{record, c.plan.name, ToUtf8(TextOf(cell), layout.codePage)};
        // Asks in this order: an earlier "blank all", then the caller's questions, and with
        // neither of those it stops.
        TxbLossAnswer answer = blankAll ? TxbLossAnswer::kBlank
                               : run.questions ? run.questions->ValueDoesNotFit(loss)
                                               : TxbLossAnswer::kStop;
        if (answer == TxbLossAnswer::kStop)
          throw ExbTableError("Record " + std::to_string(record) + ": value " + loss.value + " does not fit field " +
                                  loss.field,
                              err::kNumberTooLarge);
        // Blanking, whether by one answer or by "blank all", records the lost value in
        // result.blanked and leaves the field blank.
        if (answer == TxbLossAnswer::kBlankAll) blankAll = true;
        result.blanked.push_back(loss);
        StoreCell(fresh, n, Cell{}, layout.codePage);
        return;
      }
    }
  }
};

}  // namespace

std::vector<TxbFieldPlan> CurrentStructure(const std::string& tablePath, const std::string& password) {
  TxbFox t(tablePath, true, false, password, false);
  return CurrentStructure(t);
}

// Each plan entry points back at its own field. Passing the result on unchanged is therefore a
// change of names alone with no renames, and RestructureTable does nothing.
std::vector<TxbFieldPlan> CurrentStructure(TxbFox& t) {
  const std::vector<uint8_t> area = RawDescriptors(t);
  std::vector<TxbFieldPlan> plan;
  for (int f = 1; f <= t.FieldCount(); ++f) {
    if (t.IsSystemField(f)) continue;
    plan.push_back({ToUtf8(RawName(area, f), t.CodePage()), t.FieldType(f), t.FieldLength(f), t.FieldDecimals(f), f});
  }
  return plan;
}

// Returns quietly when the plan is acceptable, and throws the first problem otherwise.
void CheckStructurePlan(const std::string& tablePath, const std::vector<TxbFieldPlan>& plan,
                        const std::string& password) {
  TxbFox t(tablePath, true, false, password, false);
  CheckPlan(t, plan);
}

std::vector<TxbTagFailure> TagsDroppedByPlan(const std::string& tablePath, const std::vector<TxbFieldPlan>& plan,
                                             const std::string& password,
                                             const std::vector<std::string>& indexFiles) {
  TxbFox t(tablePath, true, false, password, true);
  // Opens only the listed index files the table does not already have open, so their tags are
  // judged too.
  for (const auto& f : indexFiles)
    if (t.FindIndexSlot(t.ResolveIndexFile(f)) == 0) t.OpenIndex(f, false);
  return TagsDroppedByPlan(t, plan);
}

// Runs the same checks and tag planning as a restructure without writing anything, to warn before
// the user commits.
std::vector<TxbTagFailure> TagsDroppedByPlan(TxbFox& t, const std::vector<TxbFieldPlan>& plan) {
  const Layout layout = CheckPlan(t, plan);
  const FieldFates fates = FatesOf(t, layout, RawDescriptors(t));
  TxbSavedTags saved = TxbSavedTags::Save(t);
  std::vector<TxbTagFailure> dropped;
  PlanTags(saved, fates.renames, fates.dropped, layout.codePage, dropped);
  return dropped;
}

TxbRestructureResult RestructureTable(const std::string& tablePath, const std::vector<TxbFieldPlan>& plan,
                                      const TxbToolRun& run) {
  TxbRestructureResult result;
  std::unique_ptr<TxbFox> old = OpenForRewrite(tablePath, run);
  const Layout layout = CheckPlan(*old, plan);
  const std::vector<uint8_t> area = RawDescriptors(*old);

  const FieldFates fates = FatesOf(*old, layout, area);
  const std::map<std::string, std::string>& renames = fates.renames;
  const bool namesOnly = fates.namesOnly;
  result.namesOnly = namesOnly;
  // Neither the layout nor any name changes, so no file is touched and only the record count is
  // reported.
  if (namesOnly && renames.empty()) {
    result.records = old->RecordCount();
    return result;
  }

  // Tags are saved before PlanTags edits them. oldIndexFiles keeps every file, including the files
  // of tags about to be dropped, for FinishRewrite.
  TxbSavedTags saved = TxbSavedTags::Save(*old);
  const std::vector<std::string> oldIndexFiles = saved.Files();
  PlanTags(saved, renames, fates.dropped, layout.codePage, result.droppedTags);
  old->Flush();

  TxbWorkFolder work(old->FileName());
  TxbRewritePlan swap(work);
  const std::string newTable = work.Beside(old->FileName());
  // An old memo counts only when the table declares one and its file was found.
  const std::string oldMemo = old->MemoKind() != TxbMemoKind::kNone && !old->MemoMissing() ? old->MemoPath() : "";
  if (namesOnly) {
    // Names alone change: a byte copy with new descriptor names, so the records and memo stay
    // untouched.
    CopyRenamed(*old, layout, area, newTable, run);
    result.records = old->RecordCount();
  } else {
    Copier copier{*old, layout, run, result};
    const std::string newMemo = copier.Run(newTable);
    // The memo keeps the old memo's name when there was one of the same kind.
    if (!newMemo.empty()) {
      // The new memo goes beside the old table under its own base name. A name equal to the old
      // memo's ignoring case keeps the old spelling, so orders.fpt stays orders.fpt. A memo of
      // another name replaces the old memo, which is then removed.
      std::string target = FolderOf(old->FileName()) + "/" + BaseNameOf(newMemo);
      if (!oldMemo.empty() && AnsiUpperText(target) == AnsiUpperText(oldMemo)) target = oldMemo;
      if (!oldMemo.empty() && target != oldMemo) swap.Remove(oldMemo);
      swap.Replace(newMemo, target);
    } else if (!oldMemo.empty()) {
      // The new layout has no memo fields, so the old memo is removed.
      swap.Remove(oldMemo);
    }
    // The fresh table is written unencrypted and then given the old password.
    if (old->IsEncrypted()) {
      TxbFox fresh(newTable, false, true, "", false);
      fresh.ChangePassword(old->ReadPassword());
    }
  }
  // FinishRewrite takes the saved tags, the old index files and the planned moves through the work
  // folder to complete the swap.
  FinishRewrite(*old, newTable, saved, oldIndexFiles, work, swap, run, result.droppedTags);
  return result;
}

}  // namespace kelmora
