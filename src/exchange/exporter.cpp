// The export row loop, the row sources (a DBF table's records read straight
// from their bytes, or any data set walked) and the file layouts.
#include "exchange/exporter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "dataset/field_codec.h"
#include "dataset/xb_table.h"
#include "engine/file/progress.h"
#include "engine/handler/fox.h"
#include "indexes/index_tag.h"
#include "engine/values/code_page.h"
#include "engine/values/dbf_date.h"
#include "engine/values/text_helpers.h"
#include "exchange/export_sink.h"
#include "exchange/xml_text.h"

namespace kelmora {

namespace {

// Every line the layouts write ends with a carriage return and line feed; in a UTF-16 file the
// sink converts it like any other text.
constexpr std::string_view kEol = "\r\n";

// True for the four whole-number classes only; the schema file types these as Long, while the
// other number classes become Double.
bool IsIntegerClass(TkmFieldClass c) {
  switch (c) {
    case TkmFieldClass::kInteger:
    case TkmFieldClass::kSmallInt:
    case TkmFieldClass::kWord:
    case TkmFieldClass::kAutoInc: return true;
    default: return false;
  }
}

// Numbers, booleans, dates and times are right-aligned in HTML cells and, through IsQuotedClass,
// left unquoted in CSV unless their text needs quotes.
bool IsRightAligned(TkmFieldClass c) {
  return IsNumberClass(c) || c == TkmFieldClass::kBoolean || c == TkmFieldClass::kDate ||
         c == TkmFieldClass::kTime || c == TkmFieldClass::kDateTime;
}

// Quoted in CSV whatever it holds (unless the user turned quoting off).
bool IsQuotedClass(TkmFieldClass c) { return !IsRightAligned(c); }

// One exported field, built by ExportDataSet in field order and later given its fast-path facts by
// TableSource::Prepare; the layouts hold a reference to the vector, so they see the changes
// Prepare makes after they were built.
struct Column {
  // Not owned; it belongs to the data set and is read for its value and definition on each row.
  TkmField* field = nullptr;
  TkmFieldClass cls = TkmFieldClass::kString;
  std::string name;     // as the data set spells it
  std::string xmlName;  // safe as an XML name
  // Read straight from the record bytes (fast path): the field number and
  // type letter; 0 for a field decoded through the codec.
  int storage = 0;
  // 'C', 'N', 'F', 'D' or 'L' when TableSource::Fill formats the cell from the record bytes; 0
  // makes Fill decode it through the codec.
  char fastType = 0;
  // Byte position and width of the field inside the record buffer; set only for fast columns.
  uint32_t offset = 0, length = 0;
};

// The texts of one row's cells: each either a view of the record's own
// bytes (text and numbers that need no change) or a stretch of the arena
// where formatted values go, so most bytes are copied once on their way out.
struct Cells {
  // A cell either points at outside bytes (ptr set) or names a stretch of the arena by start and
  // length; offsets are kept rather than pointers because the arena may reallocate while later
  // cells are appended.
  struct Ref {
    const char* ptr;  // null: arena[at, at + len)
    uint32_t at, len;
  };
  // Cleared for each row, not freed, so its capacity is reused from row to row.
  std::string arena;
  std::vector<Ref> refs;
  // Must start each row; refs keeps n entries, and every one is overwritten by SetView or SetArena
  // before the row is read.
  void Begin(size_t n) {
    arena.clear();
    refs.resize(n);
  }
  // The view is valid only while its bytes are: a record buffer's until the reader moves on, a
  // style text's while the style lives.
  void SetView(size_t i, const char* p, size_t len) { refs[i] = {p, 0, static_cast<uint32_t>(len)}; }
  // Cell i is what the arena gained since at.
  void SetArena(size_t i, size_t at) {
    // Example: at 10 with the arena now 14 bytes long records the cell as arena[10, 14), four
    // bytes; if nothing was appended the cell is empty.
    refs[i] = {nullptr, static_cast<uint32_t>(at), static_cast<uint32_t>(arena.size() - at)};
  }
  // Arena cells are resolved against arena.data() only here, after every cell of the row has been
  // appended.
  std::string_view Get(size_t i) const {
    const Ref& r = refs[i];
    return r.ptr != nullptr ? std::string_view(r.ptr, r.len) : std::string_view(arena.data() + r.at, r.len);
  }
};

// --- Row sources --------------------------------------------------------------

class RowSource {
 public:
  virtual ~RowSource() = default;
  // Used only as the total passed to the progress callback.
  virtual int64_t Total() = 0;
  // Moves to the next row to write (the first on the first call); false at the end.
  virtual bool Next() = 0;
  // Writes the current row's cells for the given columns; called once after each Next that
  // returned true, before the next Next.
  virtual void Fill(Cells& cells, const std::vector<Column>& columns, const TCellStyle& style) = 0;
};

// Any data set: walked, or its selected rows visited, with its controls
// disabled; it goes back to its record afterwards.
class DataSetSource : public RowSource {
 public:
  // The selection is held by reference, so the request it comes from must outlive this source. A
  // data set that cannot give a bookmark leaves mark_ empty, and the destructor then goes to the
  // first row instead.
  DataSetSource(TkmDataSet& ds, const std::vector<TkmBookmark>& selection) : ds_(ds), selection_(selection) {
    try {
      mark_ = ds.GetBookmark();
    } catch (...) {
    }
    // Paired with EnableControls in the destructor, which runs on every exit path because the
    // source is always owned by a local or a unique_ptr.
    ds_.DisableControls();
  }
  // Going back is best effort: a failure is swallowed so that EnableControls still runs and the
  // destructor never throws.
  ~DataSetSource() override {
    try {
      if (mark_ && ds_.BookmarkValid(mark_)) ds_.GotoBookmark(mark_);
      else ds_.First();
    } catch (...) {
    }
    ds_.EnableControls();
  }
  // With a selection the count is its size, including bookmarks that Next will skip as no longer
  // valid; otherwise the data set's count, with a failure or a negative count reported as 0.
  int64_t Total() override {
    if (!selection_.empty()) return static_cast<int64_t>(selection_.size());
    try {
      return std::max<int64_t>(0, ds_.RecordCount());
    } catch (...) {
      return 0;
    }
  }
  // Selection mode visits the bookmarks in the given order and skips invalid ones silently; index_
  // moves past each, so calls after the end keep returning false.
  bool Next() override {
    if (!selection_.empty()) {
      while (index_ < selection_.size()) {
        const TkmBookmark& b = selection_[index_++];
        if (ds_.BookmarkValid(b)) {
          ds_.GotoBookmark(b);
          return true;
        }
      }
      return false;
    }
    // Without a selection the first call goes to the first record and later calls step forward; an
    // empty data set is at Eof at once, so no row is written.
    if (!started_) {
      started_ = true;
      ds_.First();
    } else {
      ds_.Next();
    }
    return !ds_.Eof();
  }
  // Every value goes through AppendCellText into the arena; this source never makes views.
  void Fill(Cells& cells, const std::vector<Column>& columns, const TCellStyle& style) override {
    cells.Begin(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
      const size_t at = cells.arena.size();
      AppendCellText(cells.arena, columns[i].cls, columns[i].field->Value(), style);
      cells.SetArena(i, at);
    }
  }
  TkmDataSet& DataSet() { return ds_; }

 private:
  TkmDataSet& ds_;
  const std::vector<TkmBookmark>& selection_;
  TkmBookmark mark_;
  size_t index_ = 0;
  bool started_ = false;
};

// A DBF table read through a second read-only handle in the table's order,
// skipping what the table hides; the common field shapes are formatted
// straight from the record's bytes.
class TableSource : public RowSource {
 public:
  // Null when the table's rows cannot be read this way (a per-record
  // filter hook, calculated fields, a range on the tag, a selection).
  static std::unique_ptr<TableSource> Make(TkmDataSet& ds, const std::vector<TkmBookmark>& selection) {
    // Only a DBF table qualifies; any other data set, a selection, a filter hook or a missing
    // handler sends the caller to DataSetSource.
    auto* table = dynamic_cast<TxbTable*>(&ds);
    if (table == nullptr || !selection.empty() || table->onFilterRecord || table->Handler() == nullptr) return nullptr;
    for (const auto& f : table->Fields())
      if (f->Calculated()) return nullptr;
    TxbFox& h = *table->Handler();
    if (h.ActiveTag() != nullptr && h.ActiveTag()->HasScope()) return nullptr;
    if (!h.IsShared()) h.Flush();  // the reader reads the files
    // A null reader means no second handle could be opened; the caller then walks the data set.
    std::unique_ptr<TxbHandler> reader = h.OpenReader();
    if (!reader) return nullptr;
    // The constructor is private, so Make, with its checks, is the only way to build one.
    return std::unique_ptr<TableSource>(new TableSource(*table, h, std::move(reader)));
  }

  // Must run once, after the columns are built and before the first Fill; columns it leaves with
  // fastType 0 are decoded through the codec.
  void Prepare(std::vector<Column>& columns) {
    const TxbCodePageTable& page = CodePageTable(codePage_);
    // Stored text can be passed through or converted byte by byte only when the table is UTF-8 or
    // uses a known single-byte code page; other pages go through the codec.
    const bool textFast = codePage_ == kUtf8CodePage || (page.known && page.singleByte);
    for (Column& c : columns) {
      const int n = c.field->Def().storageIndex;
      c.storage = n;
      // Field numbers are 1-based; a number out of range, or a nullable field, keeps the column on
      // the codec path.
      if (n < 1 || n > reader_->FieldCount() || TxbFieldCodec::Nullable(*reader_, n)) continue;
      const char type = reader_->FieldType(n);
      // Each shape needs both the stored type and a matching field class: character text shown as
      // a string, N and F shown as numbers, eight-byte dates as dates, one-byte logicals as
      // booleans; anything else, such as a numeric field shown as a string, is decoded.
      const bool fast = (type == 'C' && textFast && c.cls == TkmFieldClass::kString) ||
                        ((type == 'N' || type == 'F') && IsNumberClass(c.cls)) ||
                        (type == 'D' && reader_->FieldLength(n) == 8 && c.cls == TkmFieldClass::kDate) ||
                        (type == 'L' && reader_->FieldLength(n) == 1 && c.cls == TkmFieldClass::kBoolean);
      if (!fast) continue;
      c.fastType = type;
      c.offset = static_cast<uint32_t>(reader_->FieldOffset(n));
      c.length = static_cast<uint32_t>(reader_->FieldLength(n));
    }
    // The code page's 256-entry table is copied once here for Fill's byte-by-byte conversion.
    toUnicode_ = page.toUnicode;
    utf8Text_ = codePage_ == kUtf8CodePage;
  }

  int64_t Total() override {
    try {
      return std::max<int64_t>(0, table_.RecordCount());
    } catch (...) {
      return 0;
    }
  }

  bool Next() override {
    if (plain_) {
      // Natural order without a filter: the file's own sequential read (its
      // read-ahead window), with only deleted records to skip.
      for (;;) {
        // The qualified call steps through the DBF file's own records rather than through the
        // handler; this path runs only with no filter and no active tag on the reader.
        reader_->TxbDbfFile::GotoRecord(started_ ? kGoNext : kGoFirst);
        started_ = true;
        // A move past either end, or onto record 0 or below, ends the walk.
        if (reader_->IsEof() || reader_->IsBof() || reader_->RecNo() <= 0) return false;
        // Deleted records are passed over unless the reader shows them.
        if (!showDeleted_ && reader_->IsDeleted()) continue;
        return true;
      }
    }
    // With a filter or an active tag, the handler's GotoRecord does the stepping, and running out
    // of records or losing the position ends the walk.
    for (;;) {
      reader_->GotoRecord(started_ ? kGoNext : kGoFirst);
      started_ = true;
      if (reader_->IsEof() || !reader_->FoundPosition()) return false;
      // The filter bits are kept by the main handler, indexed by record number, so each record the
      // reader reaches is checked against the table's own filter.
      if (filter_ && !main_.FilterBit(reader_->RecNo())) continue;
      return true;
    }
  }

  // Cells are views into the reader's record buffer or pieces of the arena; the layout must
  // consume them before the next Next moves the reader.
  void Fill(Cells& cells, const std::vector<Column>& columns, const TCellStyle& style) override {
    cells.Begin(columns.size());
    const char* rec = reinterpret_cast<const char*>(reader_->RecordBuffer());
    std::string& out = cells.arena;
    for (size_t i = 0; i < columns.size(); ++i) {
      const Column& c = columns[i];
      const char* p = rec + c.offset;
      const size_t at = out.size();
      switch (c.fastType) {
        case 'C': {
          // Example: a ten-byte field holding "ab" and eight blanks: the eight-byte step drops the
          // last eight bytes, the byte loop finds 'b', giving 2.
          const uint32_t len = TrimmedLength(p, c.length);
          // Trimmed text that is already UTF-8, or pure ASCII in a single-byte page, goes out as a
          // view with no copy.
          if (utf8Text_ || IsAscii(p, len)) {
            cells.SetView(i, p, len);
            continue;
          }
          // Bytes 0x80 and above are mapped through the code page table into UTF-8; lower bytes
          // are copied as they are.
          AppendConverted(out, p, len);
          break;
        }
        case 'N':
        case 'F': {
          uint32_t from, to, dot;
          // Shapes PlainNumber rejects, such as "1e5" or "+3", are decoded through the codec.
          if (!PlainNumber(p, c.length, from, to, dot)) {
            Decode(out, c, style);
            break;
          }
          // A blank field gives from equal to to, an empty view. With no dot, or with '.' as the
          // wanted decimal symbol, the stored text goes out as it is.
          if (dot == 0 || style.decimalSymbol == '.') {
            cells.SetView(i, p + from, to - from);
            continue;
          }
          out.append(p + from, to - from);
          // Example: "  -12.50 " gives from 2, to 8, dot 5; with ',' as the symbol the copied
          // "-12.50" has its byte at 5 - 2 = 3 replaced, giving "-12,50".
          out[at + (dot - from)] = style.decimalSymbol;
          break;
        }
        case 'D':
          // A blank date gives an empty cell; a date AppendDate cannot read is decoded through the
          // codec.
          if (!AppendDate(out, p, style)) Decode(out, c, style);
          break;
        case 'L':
          switch (*p) {
            case 'T': case 't': case 'Y': case 'y': cells.SetView(i, style.trueText.data(), style.trueText.size()); continue;
            case 'F': case 'f': case 'N': case 'n': cells.SetView(i, style.falseText.data(), style.falseText.size()); continue;
            // An unset logical (blank or '?') gives an empty cell: nothing goes into the arena, so
            // SetArena records length 0.
            case ' ': case '?': break;
            default: Decode(out, c, style); break;
          }
          break;
        // fastType 0, left by Prepare on every column it did not take for the fast path.
        default: Decode(out, c, style); break;
      }
      cells.SetArena(i, at);
    }
  }

 private:
  TableSource(TxbTable& table, TxbFox& main, std::unique_ptr<TxbHandler> reader)
      : table_(table), main_(main), reader_(std::move(reader)), codePage_(table.CodePage()) {
    reader_->SetReadCache(true);
    // The filter flag and showDeleted are captured once, when the source is built; the filter bits
    // themselves are read per record in Next.
    filter_ = main_.FilterActive();
    showDeleted_ = reader_->ShowDeleted();
    // plain_ selects the sequential path in Next: no filter and no active tag on the reader.
    plain_ = !filter_ && reader_->ActiveTag() == nullptr;
  }

  // The codec's value goes through AppendCellText as on the data set path, so both sources format
  // a value alike.
  void Decode(std::string& out, const Column& c, const TCellStyle& style) {
    AppendCellText(out, c.cls, TxbFieldCodec::Decode(*reader_, c.storage, codePage_, true), style);
  }

  // Length of stored text without its trailing blanks. Blanks and the
  // ASCII test go eight bytes at a time: text fields are mostly padding and
  // plain ASCII, which goes out as it is stored.
  static uint32_t TrimmedLength(const char* p, uint32_t len) {
    // Eight blanks as one 64-bit word; memcpy reads each word regardless of alignment.
    constexpr uint64_t kBlanks = 0x2020202020202020ull;
    uint64_t w;
    while (len >= 8 && (std::memcpy(&w, p + len - 8, 8), w == kBlanks)) len -= 8;
    while (len > 0 && p[len - 1] == ' ') --len;
    return len;
  }
  // All bytes are ORed together, eight at a time, and any byte with its top bit set makes the text
  // non-ASCII; empty text counts as ASCII.
  static bool IsAscii(const char* p, uint32_t len) {
    uint64_t high = 0, w;
    uint32_t i = 0;
    for (; i + 8 <= len; i += 8) {
      std::memcpy(&w, p + i, 8);
      high |= w;
    }
    for (; i < len; ++i) high |= static_cast<unsigned char>(p[i]);
    return (high & 0x8080808080808080ull) == 0;
  }
  void AppendConverted(std::string& out, const char* p, uint32_t len) const {
    for (uint32_t i = 0; i < len; ++i) {
      const unsigned char c = static_cast<unsigned char>(p[i]);
      if (c < 0x80) out += static_cast<char>(c);
      else AppendUtf8(out, toUnicode_[c]);
    }
  }

  // A stored number of the plain shape ("-12.50" with blanks around): its
  // bytes [from, to) and the place of its dot (0: none); blank gives an
  // empty range. False for anything else (the codec decides it).
  static bool PlainNumber(const char* p, uint32_t len, uint32_t& from, uint32_t& to, uint32_t& dot) {
    uint32_t a = 0, b = len;
    while (a < b && p[a] == ' ') ++a;
    while (b > a && p[b - 1] == ' ') --b;
    from = a, to = b, dot = 0;
    // An all-blank field is a valid empty number.
    if (a == b) return true;
    uint32_t i = a;
    // At most one leading minus and never a plus, at least one digit before a dot and one after
    // it, then nothing before the trailing blanks. Since a digit must precede the dot, dot is
    // never 0 when present, which leaves 0 to mean none.
    if (p[i] == '-') ++i;
    const uint32_t digits = i;
    while (i < b && p[i] >= '0' && p[i] <= '9') ++i;
    if (i == digits) return false;
    if (i < b && p[i] == '.') {
      dot = i++;
      const uint32_t frac = i;
      while (i < b && p[i] >= '0' && p[i] <= '9') ++i;
      if (i == frac) return false;
    }
    return i == b;
  }

  // Reads the eight stored characters as year, month and day digits, YYYYMMDD.
  static bool AppendDate(std::string& out, const char* p, const TCellStyle& style) {
    int v[8];
    bool blank = true;
    // Blanks are allowed only while the field is blank so far; a blank eighth byte ends the scan
    // with blank still true, i.e. the whole field is blank.
    for (int k = 0; k < 8; ++k) {
      const char ch = p[k];
      if (ch != ' ') blank = false;
      if (ch < '0' || ch > '9') {
        if (!blank || k == 7) break;
        v[k] = -1;
        continue;
      }
      v[k] = ch - '0';
    }
    // An all-blank date is written as an empty cell and counts as handled.
    if (blank) return true;
    // A date with blanks inside, such as a partly filled field, fails here and is left to the
    // codec.
    for (int k : v)
      if (k < 0 || k > 9) return false;
    const int y = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3], m = v[4] * 10 + v[5], d = v[6] * 10 + v[7];
    // Example: "00000101" gives year 0 and is refused, as is any day IsValidYmd rejects; both are
    // left to the codec.
    if (y == 0 || !TxbDBFDate::IsValidYmd(y, m, d)) return false;
    AppendDateParts(out, y, m, d, 0, false, style);
    return true;
  }

  TxbTable& table_;
  TxbFox& main_;
  // The second, read-only handle, owned here and destroyed with the source.
  std::unique_ptr<TxbHandler> reader_;
  int codePage_;
  bool filter_ = false, started_ = false, utf8Text_ = false, showDeleted_ = true, plain_ = false;
  // Filled by Prepare from the code page table; bytes below 0x80 are never looked up.
  std::array<char32_t, 256> toUnicode_{};
};

// --- Layouts --------------------------------------------------------------------

class Layout {
 public:
  virtual ~Layout() = default;
  // The formatting rules cells are filled with; ExportDataSet takes them once and then sets
  // utf8Memos on its copy.
  virtual TCellStyle Style() const = 0;
  // Checks an existing file before rows are appended and drops its tail;
  // raises when the file is not one this layout wrote.
  virtual void PrepareAppend(TExportSink& sink) = 0;
  // ExportDataSet calls PrepareAppend only when appending and Head only when not, then HeaderRow,
  // Row for each row, and Tail, which runs after a cancel too.
  virtual void Head(TExportSink& sink) = 0;
  // appending tells whether the file already has a head.
  virtual void HeaderRow(TExportSink& sink, bool appending) = 0;
  virtual void Row(TExportSink& sink, const Cells& cells) = 0;
  virtual void Tail(TExportSink& sink) = 0;
};

// Shared refusal for an existing file whose start or end is not what the layout writes.
[[noreturn]] void RefuseAppend(const std::string& file, const char* kind) {
  throw ExbDataSetError("The file " + file + " does not end as a " + kind +
                        " file written by this program: rows are not appended to it.");
}

// The tail of a file written by a layout: verified, then cut off so that
// new rows take its place.
void CutTail(TExportSink& sink, const std::string& file, std::string_view tail, const char* kind) {
  // The expected tail is encoded as this sink encodes, so a UTF-16 file is compared byte for byte
  // with its UTF-16 form.
  const std::string encoded = TExportSink::Encode(tail, sink.Utf16() ? TExportEncoding::kUtf16Le : TExportEncoding::kUtf8);
  // A file shorter than the tail gives fewer bytes, fails the comparison and is refused.
  if (sink.Tail(encoded.size()) != encoded) RefuseAppend(file, kind);
  // The cut uses the encoded length, so a 12-character tail removes 12 bytes from a UTF-8 file and
  // 24 from a UTF-16 one.
  sink.Truncate(sink.OpenedSize() - static_cast<int64_t>(encoded.size()));
}

// The byte order mark an existing file must begin with for the sink's encoding.
void CheckEncoding(TExportSink& sink, const std::string& file, TExportEncoding encoding, const char* kind) {
  const std::string head = sink.Head(3);
  // Only a leading FF FE counts as UTF-16; a UTF-8 file with or without a BOM, and an empty file,
  // count as not UTF-16.
  const bool utf16 = head.size() >= 2 && head[0] == '\xFF' && head[1] == '\xFE';
  if (utf16 != (encoding == TExportEncoding::kUtf16Le))
    throw ExbDataSetError("The file " + file + " is a " + kind + " file in another encoding: rows are not appended to it.");
}

class TextLayout : public Layout {
 public:
  // sep_ is a tab for the tab layout and the user's delimiter for CSV; everything else is shared.
  TextLayout(const std::vector<Column>& columns, const TExportSettings& settings, bool tab, std::string file)
      : columns_(columns), settings_(settings), sep_(tab ? '\t' : settings.delimiter), file_(std::move(file)) {}
  TCellStyle Style() const override { return TCellStyle::ForText(settings_); }
  void PrepareAppend(TExportSink& sink) override {
    // An existing but empty file is treated as new: HeaderRow then writes the BOM and the header
    // even though rows are being appended.
    if (sink.OpenedSize() == 0) {
      appendingEmpty_ = true;
      return;
    }
    CheckEncoding(sink, file_, settings_.encoding, "text");
    // A last line without its end gets one, so the new rows start lines of their own.
    const std::string eol = TExportSink::Encode("\n", settings_.encoding);
    // The encoded line feed is two bytes in UTF-16, so the check compares the file's last two
    // bytes there.
    if (sink.Tail(eol.size()) != eol) sink.Write(kEol);
  }
  // Runs only for new files; for an empty appended file, HeaderRow writes the BOM instead.
  void Head(TExportSink& sink) override { sink.WriteBom(); }
  void HeaderRow(TExportSink& sink, bool appending) override {
    // Appending to a file that already has content keeps its header and writes none.
    if (appending && !appendingEmpty_) return;
    if (appendingEmpty_) sink.WriteBom();
    line_.clear();
    for (const Column& c : columns_) {
      Quote(line_, c.name);
      line_ += sep_;
    }
    // Drops the separator after the last name; with no columns the line is only the line end.
    if (!columns_.empty()) line_.pop_back();
    line_.append(kEol);
    sink.Write(line_);
  }
  void Row(TExportSink& sink, const Cells& cells) override {
    // UTF-8 rows go straight into the file's buffer.
    std::string* direct = sink.DirectBuffer();
    // In UTF-8 the row is built straight in the sink's buffer and Wrote flushes it past the
    // threshold; in UTF-16 it is built in line_ and Write converts it.
    std::string& out = direct != nullptr ? *direct : line_;
    if (direct == nullptr) line_.clear();
    for (size_t i = 0; i < columns_.size(); ++i) {
      const std::string_view v = cells.Get(i);
      if (i > 0) out += sep_;
      // String-like cells are always quoted unless noDoubleQuotes is set, and then only when they
      // need it; number, boolean and date cells only when they need it, e.g. "12,5" with a comma
      // decimal symbol and a comma separator.
      if (IsQuotedClass(columns_[i].cls) ? !settings_.noDoubleQuotes || NeedsQuotes(v) : NeedsQuotes(v)) Quote(out, v);
      else out.append(v);
    }
    out.append(kEol);
    if (direct != nullptr) sink.Wrote();
    else sink.Write(line_);
  }
  void Tail(TExportSink&) override {}

 private:
  // A value needs quotes when it holds the separator, a double quote or a line break, as a
  // multi-line memo does.
  bool NeedsQuotes(std::string_view v) const {
    for (char c : v)
      if (c == sep_ || c == '"' || c == '\r' || c == '\n') return true;
    return false;
  }
  // In double quotes, a double quote inside doubled (so every reader of
  // CSV gets the value back as it was).
  static void Quote(std::string& out, std::string_view v) {
    out += '"';
    // Example: a"b becomes "a""b": the text up to and including each quote is copied, then that
    // quote is written once more.
    for (size_t q; (q = v.find('"')) != std::string_view::npos;) {
      out.append(v.substr(0, q + 1));
      out += '"';
      v.remove_prefix(q + 1);
    }
    out.append(v);
    out += '"';
  }

  const std::vector<Column>& columns_;
  TExportSettings settings_;
  char sep_;
  std::string file_, line_;
  bool appendingEmpty_ = false;
};

std::string FilePart(const std::string& path) {
  // Only '/' counts as a separator; a path without one is returned whole.
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class HtmlLayout : public Layout {
 public:
  HtmlLayout(const std::vector<Column>& columns, const TExportSettings& settings, std::string file)
      : columns_(columns), settings_(settings), file_(std::move(file)) {}
  TCellStyle Style() const override { return TCellStyle::ForText(settings_); }
  // Everything Tail writes; an append must find exactly these bytes at the end of the file and
  // cuts them off before the new rows.
  static constexpr std::string_view kTail = "</TABLE>\r\n</BODY>\r\n</HTML>\r\n";
  void PrepareAppend(TExportSink& sink) override {
    // The encoding is checked first, so a file in the other encoding gets the encoding message
    // rather than the tail refusal.
    CheckEncoding(sink, file_, settings_.encoding, "HTML");
    CutTail(sink, file_, kTail, "HTML");
  }
  // The title is the file's bare name and the caption the same name without its extension, both
  // XML-escaped.
  void Head(TExportSink& sink) override {
    sink.WriteBom();
    const std::string bare = FilePart(file_);
    std::string s = "<HTML>\r\n<HEAD>\r\n";
    s += settings_.encoding == TExportEncoding::kUtf16Le
             ? "<META content=\"charset=Unicode\">\r\n"
             : "<META http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\r\n";
    s += "<TITLE>";
    AppendXmlEscaped(s, bare, false);
    s += "</TITLE>\r\n</HEAD>\r\n<BODY>\r\n<TABLE BORDER>\r\n<CAPTION>";
    AppendXmlEscaped(s, NameWithoutExtension(bare), false);
    s += "</CAPTION>\r\n";
    sink.Write(s);
  }
  void HeaderRow(TExportSink& sink, bool appending) override {
    // When appending, the header cells are skipped, but an empty TR pair is still written.
    std::string s = "<TR>\r\n";
    if (!appending)
      for (const Column& c : columns_) {
        s += "<TH>";
        AppendXmlEscaped(s, c.name, false);
        s += "</TH>\r\n";
      }
    s += "</TR>\r\n";
    sink.Write(s);
  }
  void Row(TExportSink& sink, const Cells& cells) override {
    line_.assign("<TR>\r\n");
    for (size_t i = 0; i < columns_.size(); ++i) {
      line_.append(IsRightAligned(columns_[i].cls) ? "<TD ALIGN=RIGHT>" : "<TD ALIGN=LEFT>");
      AppendXmlEscaped(line_, cells.Get(i), false);
      line_.append("</TD>\r\n");
    }
    line_.append("</TR>\r\n");
    sink.Write(line_);
  }
  void Tail(TExportSink& sink) override { sink.Write(kTail); }

 private:
  const std::vector<Column>& columns_;
  TExportSettings settings_;
  std::string file_, line_;
};

class SimpleXmlLayout : public Layout {
 public:
  SimpleXmlLayout(const std::vector<Column>& columns, std::string file) : columns_(columns), file_(std::move(file)) {}
  TCellStyle Style() const override { return TCellStyle::ForXml(); }
  static constexpr std::string_view kTail = "</ROWDATA>\r\n";
  void PrepareAppend(TExportSink& sink) override {
    // Checks the first nine bytes: the UTF-8 byte order mark and the start of the declaration, as
    // WriteBom and Head's first Write produce them.
    if (sink.Head(9) != "\xEF\xBB\xBF<?xml ") RefuseAppend(file_, "simple XML");
    CutTail(sink, file_, kTail, "simple XML");
  }
  void Head(TExportSink& sink) override {
    sink.WriteBom();
    sink.Write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ROWDATA>\r\n");
  }
  // No header row: the column names are the element names inside each row.
  void HeaderRow(TExportSink&, bool) override {}
  void Row(TExportSink& sink, const Cells& cells) override {
    line_.assign("  <ROW>\r\n");
    for (size_t i = 0; i < columns_.size(); ++i) {
      const std::string_view v = cells.Get(i);
      // Empty values are left out, so an empty string and a missing value read back alike.
      if (v.empty()) continue;
      // xmlName rather than the field's own name, because the element name must be a valid XML
      // name.
      line_.append("    <").append(columns_[i].xmlName).append(">");
      AppendXmlEscaped(line_, v, false);
      line_.append("</").append(columns_[i].xmlName).append(">\r\n");
    }
    line_.append("  </ROW>\r\n");
    sink.Write(line_);
  }
  void Tail(TExportSink& sink) override { sink.Write(kTail); }

 private:
  const std::vector<Column>& columns_;
  std::string file_, line_;
};

// Rows as attributes of one empty element each: the datapacket and the
// recordset layouts.
class AttributeRowLayout : public Layout {
 public:
  // rowStart_ points at the string literal each subclass passes and starts every row as it is.
  AttributeRowLayout(const std::vector<Column>& columns, std::string file, const char* rowStart)
      : columns_(columns), file_(std::move(file)), rowStart_(rowStart) {}
  // Both attribute layouts describe their fields in the head, so appending is always refused,
  // before any row is written.
  void PrepareAppend(TExportSink&) override {
    throw ExbDataSetError("Rows can be appended to a simple XML file only; " + file_ +
                          " would need a second description of its fields.");
  }
  void HeaderRow(TExportSink&, bool) override {}
  void Row(TExportSink& sink, const Cells& cells) override {
    line_.assign(rowStart_);
    for (size_t i = 0; i < columns_.size(); ++i) {
      const std::string_view v = cells.Get(i);
      // As in the simple layout, empty values are left out.
      if (v.empty()) continue;
      line_.append(" ").append(columns_[i].xmlName).append("=\"");
      AppendXmlEscaped(line_, v, true);
      line_ += '"';
    }
    line_.append("/>\r\n");
    sink.Write(line_);
  }

 protected:
  const std::vector<Column>& columns_;
  std::string file_, line_;
  const char* rowStart_;
};

// The client data set's datapacket: METADATA with one FIELD per column,
// then ROWDATA with one ROW per row, values as attributes.
class DataPacketLayout : public AttributeRowLayout {
 public:
  DataPacketLayout(const std::vector<Column>& columns, std::string file)
      : AttributeRowLayout(columns, std::move(file), "<ROW") {}
  TCellStyle Style() const override {
    TCellStyle s = TCellStyle::ForXml();
    // kDataPacket picks this layout's date format; everything else is the XML style.
    s.dates = TCellStyle::Dates::kDataPacket;
    return s;
  }
  void Head(TExportSink& sink) override {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<DATAPACKET Version=\"2.0\">\r\n";
    s += "<METADATA>\r\n<FIELDS>\r\n";
    for (const Column& c : columns_) {
      s += "<FIELD attrname=\"" + c.xmlName + "\" ";
      const TkmFieldDef& d = c.field->Def();
      switch (c.cls) {
        // Widths never go below 1; a wide string's width is twice its size.
        case TkmFieldClass::kString: s += "fieldtype=\"string\" WIDTH=\"" + std::to_string(std::max(1, d.size)) + "\""; break;
        case TkmFieldClass::kWideString:
          s += "fieldtype=\"string.uni\" WIDTH=\"" + std::to_string(2 * std::max(1, d.size)) + "\"";
          break;
        case TkmFieldClass::kSmallInt: s += "fieldtype=\"i2\""; break;
        case TkmFieldClass::kWord: s += "fieldtype=\"ui2\""; break;
        case TkmFieldClass::kInteger: s += "fieldtype=\"i4\""; break;
        case TkmFieldClass::kAutoInc: s += "fieldtype=\"i4\" SUBTYPE=\"Autoinc\""; break;
        case TkmFieldClass::kLargeInt: s += "fieldtype=\"i8\""; break;
        case TkmFieldClass::kCurrency: s += "fieldtype=\"r8\" SUBTYPE=\"Money\""; break;
        // Example: precision 2 with sourceLength 0 gives DECIMALS="2" WIDTH="3".
        case TkmFieldClass::kBcd:
          s += "fieldtype=\"fixed\" DECIMALS=\"" + std::to_string(d.precision) + "\" WIDTH=\"" +
               std::to_string(std::max(d.sourceLength, d.precision + 1)) + "\"";
          break;
        case TkmFieldClass::kBoolean: s += "fieldtype=\"boolean\""; break;
        case TkmFieldClass::kDate: s += "fieldtype=\"date\""; break;
        case TkmFieldClass::kTime:
        case TkmFieldClass::kDateTime: s += "fieldtype=\"dateTime\""; break;
        case TkmFieldClass::kMemo: s += "fieldtype=\"bin.hex\" SUBTYPE=\"Text\""; break;
        case TkmFieldClass::kWideMemo: s += "fieldtype=\"bin.hex\" SUBTYPE=\"WideText\""; break;
        default: s += "fieldtype=\"r8\""; break;  // float
      }
      s += "/>\r\n";
    }
    s += "</FIELDS>\r\n<PARAMS/>\r\n</METADATA>\r\n<ROWDATA>\r\n";
    sink.Write(s);
  }
  // The same bytes a new file ends with; this layout is never appended to.
  void Tail(TExportSink& sink) override { sink.Write("</ROWDATA>\r\n</DATAPACKET>\r\n"); }
};

// The recordset persistence layout: a schema of AttributeTypes, then rs:data
// with one z:row per row. A field whose name is no XML name is written as
// c0, c1... with its own name in rs:name.
class AdoLayout : public AttributeRowLayout {
 public:
  // Rows are tab-indented z:row elements.
  AdoLayout(const std::vector<Column>& columns, std::string file) : AttributeRowLayout(columns, std::move(file), "\t<z:row") {}
  TCellStyle Style() const override {
    TCellStyle s = TCellStyle::ForXml();
    // Booleans are written as True and False instead of the XML style's texts.
    s.trueText = "True";
    s.falseText = "False";
    return s;
  }
  void Head(TExportSink& sink) override {
    std::string s =
        "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882'\r\n"
        "\txmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'\r\n"
        "\txmlns:rs='urn:schemas-microsoft-com:rowset'\r\n"
        "\txmlns:z='#RowsetSchema'>\r\n"
        "<s:Schema id='RowsetSchema'>\r\n"
        "\t<s:ElementType name='row' content='eltOnly' rs:updatable='true'>\r\n";
    // rs:number counts from 1, while the c-names set in ExportDataSet count from 0, so column c0
    // has rs:number 1.
    int number = 1;
    for (const Column& c : columns_) {
      s += "\t\t<s:AttributeType name='" + c.xmlName + "'";
      // Only renamed columns carry rs:name, with their own name escaped as an attribute value.
      if (c.xmlName != c.name) {
        s += " rs:name='";
        AppendXmlEscaped(s, c.name, true);
        s += "'";
      }
      s += " rs:number='" + std::to_string(number++) + "' rs:nullable='true' rs:writeunknown='true'>\r\n";
      s += "\t\t\t<s:datatype " + DataType(c) + "/>\r\n\t\t</s:AttributeType>\r\n";
    }
    s += "\t\t<s:extends type='rs:rowbase'/>\r\n\t</s:ElementType>\r\n</s:Schema>\r\n<rs:data>\r\n";
    sink.Write(s);
  }
  void Tail(TExportSink& sink) override { sink.Write("</rs:data>\r\n</xml>\r\n"); }

 private:
  // One datatype fragment per field class; string and wide string share one, and date, time and
  // date-time all map to the same dateTime type.
  static std::string DataType(const Column& c) {
    const TkmFieldDef& d = c.field->Def();
    switch (c.cls) {
      case TkmFieldClass::kString:
      case TkmFieldClass::kWideString:
        return "dt:type='string' rs:dbtype='str' dt:maxLength='" + std::to_string(std::max(1, d.size)) + "'";
      case TkmFieldClass::kMemo:
      case TkmFieldClass::kWideMemo: return "dt:type='string' rs:dbtype='str' dt:maxLength='1073741823' rs:long='true'";
      case TkmFieldClass::kSmallInt: return "dt:type='i2' dt:maxLength='2' rs:precision='5' rs:fixedlength='true'";
      case TkmFieldClass::kWord: return "dt:type='ui2' dt:maxLength='2' rs:precision='5' rs:fixedlength='true'";
      case TkmFieldClass::kInteger:
      case TkmFieldClass::kAutoInc: return "dt:type='int' dt:maxLength='4' rs:precision='10' rs:fixedlength='true'";
      case TkmFieldClass::kLargeInt: return "dt:type='i8' dt:maxLength='8' rs:precision='19' rs:fixedlength='true'";
      case TkmFieldClass::kCurrency:
        return "dt:type='i8' rs:dbtype='currency' dt:maxLength='8' rs:precision='19' rs:fixedlength='true'";
      case TkmFieldClass::kBcd:
        // Same derivation as the datapacket's WIDTH: scale 2 with sourceLength 0 gives precision
        // 3.
        return "dt:type='number' rs:dbtype='numeric' dt:maxLength='19' rs:scale='" + std::to_string(d.precision) +
               "' rs:precision='" + std::to_string(std::max(d.sourceLength, d.precision + 1)) + "' rs:fixedlength='true'";
      case TkmFieldClass::kBoolean: return "dt:type='boolean' dt:maxLength='2' rs:fixedlength='true'";
      case TkmFieldClass::kDate:
      case TkmFieldClass::kTime:
      case TkmFieldClass::kDateTime:
        return "dt:type='dateTime' rs:dbtype='variantdate' dt:maxLength='16' rs:fixedlength='true'";
      default: return "dt:type='float' dt:maxLength='8' rs:precision='15' rs:fixedlength='true'";
    }
  }
};

// The layout keeps a reference to columns, so the vector must outlive it; both live in
// ExportDataSet's frame.
std::unique_ptr<Layout> MakeLayout(const TExportRequest& rq, const std::vector<Column>& columns, const std::string& file) {
  switch (rq.format) {
    case TExportFormat::kCsv: return std::make_unique<TextLayout>(columns, rq.settings, false, file);
    case TExportFormat::kTab: return std::make_unique<TextLayout>(columns, rq.settings, true, file);
    case TExportFormat::kHtml: return std::make_unique<HtmlLayout>(columns, rq.settings, file);
    case TExportFormat::kXml:
      switch (rq.xmlLayout) {
        case TXmlLayout::kSimple: return std::make_unique<SimpleXmlLayout>(columns, file);
        case TXmlLayout::kDataPacket: return std::make_unique<DataPacketLayout>(columns, file);
        case TXmlLayout::kAdo: return std::make_unique<AdoLayout>(columns, file);
      }
      break;
    // Fixed-width text is handled by ExportDataSet before any layout is made; reaching here with
    // it, or with an unknown XML layout, ends in the exception.
    case TExportFormat::kText: break;
  }
  throw ExbDataSetError("No exporter for this format");
}

// CSV, tab and HTML use the chosen encoding; the XML layouts are always UTF-8, and only the simple
// one has a BOM, which its PrepareAppend checks for.
TExportEncoding EncodingOf(const TExportRequest& rq) {
  if (rq.format != TExportFormat::kXml) return rq.settings.encoding;
  return rq.xmlLayout == TXmlLayout::kSimple ? TExportEncoding::kUtf8Bom : TExportEncoding::kUtf8;
}

// Byte-by-byte compare through std::tolower, so "utf8" matches "UTF8"; different lengths never
// match.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The CharacterSet entry SCHEMA.INI gets for the file's encoding.
std::string CharacterSetName(TExportEncoding e) { return e == TExportEncoding::kUtf16Le ? "Unicode" : "65001"; }

// Progress is reported before rows 0, 256, 512 and so on, so a cancel takes effect within 256
// rows.
constexpr int64_t kProgressRows = 256;

// A failure while rows are written: the file keeps what was written.
[[noreturn]] void RaiseExportError(TExportSink& sink, const std::exception& e) {
  // Buffered rows are flushed first and a failing flush is ignored, so the error reported is the
  // one that stopped the export.
  try {
    sink.Flush();
  } catch (...) {
  }
  throw ExbDataSetError(std::string("Exporting Error:\n") + e.what());
}

// The fixed-width text: columns as wide as the widest of the field's
// display width, its label and its first row's text; numbers right-aligned.
TExportResult ExportNotepad(TkmDataSet& ds, const TExportRequest& rq, const std::vector<TkmField*>& fields,
                            const std::string& file) {
  // Always created anew: this layout has no append.
  TExportSink sink(file, TExportSink::Mode::kCreate, rq.settings.encoding);
  // Walks the data set and never the table's bytes, because each cell is taken from the field's
  // value.
  DataSetSource source(ds, rq.selectedRows);
  TExportResult result{file, 0, false};
  // The texts of the other text layouts (booleans as T and F), memo line
  // breaks as blanks so that a row stays one line.
  TCellStyle style = TCellStyle::ForText(rq.settings);
  style.trueText = "T";
  style.falseText = "F";
  // Blob text keeps its inner blanks and other values are trimmed; CRLF pairs become one blank
  // first, so a memo line break turns into one space, not two.
  auto text = [&style](const TkmField& f) {
    std::string s;
    AppendCellText(s, f.FieldClass(), f.Value(), style);
    if (f.IsBlob()) {
      for (size_t p; (p = s.find("\r\n")) != std::string::npos;) s.replace(p, 2, " ");
      std::replace(s.begin(), s.end(), '\n', ' ');
      std::replace(s.begin(), s.end(), '\r', ' ');
      return s;
    }
    return std::string(Trim(s));
  };
  try {
    sink.WriteBom();
    // Total is taken before the first Next.
    const int64_t total = source.Total();
    // The first row is read before the widths are known; the loop below starts on that same row.
    bool any = source.Next();
    std::vector<size_t> width;
    for (TkmField* f : fields) {
      // Width starts at displayWidth, or at the field size when none is set; a negative result
      // counts as 0.
      size_t w = static_cast<size_t>(std::max(0, f->displayWidth > 0 ? f->displayWidth : f->Size()));
      w = std::max(w, Utf8Length(f->Label()));
      // Only the first row is measured; a later, longer value gets no padding, so its line grows
      // and the following columns shift right.
      if (any) w = std::max(w, Utf8Length(text(*f)));
      width.push_back(w);
    }
    std::string line;
    // put adds one cell padded to its width: numbers get blanks in front, others after, except the
    // last column, which gets no trailing blanks; columns are two blanks apart. Example: width 5
    // and the number "12" give "   12".
    auto put = [&](size_t i, const std::string& s) {
      const size_t len = Utf8Length(s);
      const size_t pad = len < width[i] ? width[i] - len : 0;
      // Only number classes are right-aligned here; dates and booleans are not, unlike in the HTML
      // layout.
      const bool right = IsNumberClass(fields[i]->FieldClass());
      if (right) line.append(pad, ' ');
      line += s;
      if (!right && i + 1 < fields.size()) line.append(pad, ' ');
      if (i + 1 < fields.size()) line += "  ";
    };
    // The header line uses the same widths and alignment as the rows.
    for (size_t i = 0; i < fields.size(); ++i) put(i, fields[i]->Label());
    line.append(kEol);
    sink.Write(line);
    for (; any; any = source.Next()) {
      if (rq.progress && result.rows % kProgressRows == 0 && !rq.progress("Exporting", result.rows, total)) {
        result.cancelled = true;
        break;
      }
      line.clear();
      for (size_t i = 0; i < fields.size(); ++i) put(i, text(*fields[i]));
      line.append(kEol);
      sink.Write(line);
      ++result.rows;
    }
    // Close is inside the try, so a failure writing the last buffer is reported through
    // RaiseExportError.
    sink.Close();
  } catch (const std::exception& e) {
    RaiseExportError(sink, e);
  }
  return result;
}

}  // namespace

const char* DefaultExtension(TExportFormat format) {
  switch (format) {
    case TExportFormat::kCsv: return ".csv";
    case TExportFormat::kTab: return ".tab";
    case TExportFormat::kHtml: return ".htm";
    case TExportFormat::kText: return ".txt";
    case TExportFormat::kXml: return ".xml";
  }
  // Reached only by a format value outside the enumeration.
  return "";
}

std::string SchemaFormat(TExportFormat format, char delimiter) {
  switch (format) {
    case TExportFormat::kTab: return "TabDelimited";
    case TExportFormat::kHtml: return "HTML";
    // Example: ';' gives "Delimited(;)" and ',' gives "CSVDelimited"; CSV and any other format
    // take this branch.
    default: return delimiter == ',' ? "CSVDelimited" : std::string("Delimited(") + delimiter + ")";
  }
}

std::string CancelledText(int64_t rows) {
  // Example: 1 gives "1 row was", 0 gives "0 rows were".
  return "Export cancelled: " + std::to_string(rows) + (rows == 1 ? " row was" : " rows were") + " written.";
}

void WriteSchemaIni(const std::string& fileName, const std::string& format, const std::string& characterSet,
                    const std::vector<TkmField*>* fields, bool colNameHeader, char decimalSymbol) {
  const size_t slash = fileName.find_last_of('/');
  // The section is named after the file and SCHEMA.INI goes into the same directory, so the path
  // must contain '/'.
  if (slash == std::string::npos) throw ExbDataSetError("Parameter FileName must contains File Path.");
  const std::string section = fileName.substr(slash + 1);
  std::string lines;
  lines += "[" + section + "]\r\n";
  lines += std::string("ColNameHeader=") + (colNameHeader ? "True" : "False") + "\r\n";
  lines += "CharacterSet=" + characterSet + "\r\n";
  lines += "Format=" + format + "\r\n";
  lines += std::string("DecimalSymbol=") + decimalSymbol + "\r\n";
  lines += "MaxScanRows=64\r\n";
  // Fields are numbered Col1, Col2 and so on, in export order.
  if (fields != nullptr) {
    int n = 1;
    for (const TkmField* f : *fields) {
      std::string type;
      const TkmFieldClass c = f->FieldClass();
      // A field class with no schema type raises before SCHEMA.INI is touched.
      if (c == TkmFieldClass::kString || c == TkmFieldClass::kWideString) type = "Text Width " + std::to_string(f->Size());
      else if (IsIntegerClass(c)) type = "Long";
      else if (IsNumberClass(c)) type = "Double";
      else if (c == TkmFieldClass::kDate) type = "Date";
      else if (c == TkmFieldClass::kTime || c == TkmFieldClass::kDateTime) type = "DateTime";
      else if (c == TkmFieldClass::kBoolean) type = "Bit";
      else if (c == TkmFieldClass::kMemo || c == TkmFieldClass::kWideMemo) type = "Memo";
      else throw ExbDataSetError("Illegal type of Field.");
      std::string safe = SafeNameText(f->Name());
      // A name with nothing safe in it is given F and its column number.
      if (safe.empty()) safe = "F" + std::to_string(n);
      lines += "Col" + std::to_string(n++) + "=" + safe + " " + type + "\r\n";
    }
  }
  // The other sections stay as they are; this file's section is replaced.
  const std::string ini = fileName.substr(0, slash + 1) + "SCHEMA.INI";
  std::string kept;
  {
    // A missing SCHEMA.INI reads as empty, and only this section is written.
    std::ifstream in(ini, std::ios::binary);
    std::string line;
    bool skipping = false;
    while (std::getline(in, line)) {
      // Header lines are matched after trimming blanks and a trailing CR; getline has already
      // dropped the LF.
      std::string_view t = Trim(std::string_view(line).substr(0, line.find_last_not_of('\r') + 1));
      // Each section header decides whether lines are dropped: the one naming this file, in any
      // case, starts dropping, and any other ends it; lines before the first header are kept.
      if (!t.empty() && t.front() == '[') skipping = t.back() == ']' && SameText(t.substr(1, t.size() - 2), section);
      if (skipping) continue;
      // The line still holds its CR, so CRLF lines come back as CRLF.
      kept += line;
      kept += '\n';
    }
  }
  // The file is rewritten whole: the kept sections first, then this file's section at the end.
  std::ofstream out(ini, std::ios::binary | std::ios::trunc);
  out << kept << lines;
  if (!out) throw ExbDataSetError("Cannot write " + ini);
}

TExportResult ExportDataSet(TkmDataSet* dataSet, const TExportRequest& rq) {
  if (dataSet == nullptr) throw ExbDataSetError("Data Set is not assigned");
  if (!dataSet->Active()) throw ExbDataSetError("Data Set is not active");
  // The file name gets the format's default extension through WithDefaultExtension; an empty
  // result is refused.
  const std::string file = WithDefaultExtension(rq.fileName, DefaultExtension(rq.format));
  if (file.empty()) throw ExbDataSetError("File Name to write is missing");
  const std::vector<TkmField*> fields = ExportFields(*dataSet, rq.fields);
  // Fixed-width text has its own loop and never uses a Layout or TableSource.
  if (rq.format == TExportFormat::kText) return ExportNotepad(*dataSet, rq, fields, file);

  std::vector<Column> columns;
  std::vector<std::string> names;
  for (TkmField* f : fields) {
    Column c;
    c.field = f;
    c.cls = f->FieldClass();
    c.name = f->Name();
    names.push_back(c.name);
    columns.push_back(std::move(c));
  }
  const std::vector<std::string> xmlNames = SafeXmlNames(names);
  for (size_t i = 0; i < columns.size(); ++i) {
    columns[i].xmlName = xmlNames[i];
    // The recordset layout names awkward fields by number, keeping the name in rs:name.
    if (rq.format == TExportFormat::kXml && rq.xmlLayout == TXmlLayout::kAdo && !IsSafeXmlName(names[i]))
      columns[i].xmlName = "c" + std::to_string(i);
  }

  std::unique_ptr<Layout> layout = MakeLayout(rq, columns, file);
  TCellStyle style = layout->Style();
  // utf8Memos is set from the character set name, matched in any case.
  style.utf8Memos = SameText(rq.charSetName, "UTF8") || SameText(rq.charSetName, "UNICODE_FSS");
  const TExportEncoding encoding = EncodingOf(rq);

  // Memo values are read through the data set: the second handle may not
  // open a memo file the table holds for itself.
  const bool memos = std::any_of(columns.begin(), columns.end(), [](const Column& c) { return IsBlobClass(c.cls); });
  std::unique_ptr<RowSource> source;
  std::unique_ptr<TableSource> table;
  // A table with memo columns, or one Make refuses, is walked through the data set instead.
  if (!memos) table = TableSource::Make(*dataSet, rq.selectedRows);
  if (table) {
    // Prepare fills in each column's fast-path facts before the first Fill.
    table->Prepare(columns);
    source = std::move(table);
  } else {
    source = std::make_unique<DataSetSource>(*dataSet, rq.selectedRows);
  }

  // The source exists before the sink, so if opening the file fails, the source's destructor still
  // puts the data set back.
  TExportSink sink(file, rq.append ? TExportSink::Mode::kAppend : TExportSink::Mode::kCreate, encoding);
  // Outside the try: a refusal to append is raised as it is, not as an exporting error.
  if (rq.append) layout->PrepareAppend(sink);
  TExportResult result{file, 0, false};
  try {
    if (!rq.append) layout->Head(sink);
    layout->HeaderRow(sink, rq.append);
    const int64_t total = source->Total();
    Cells cells;
    while (source->Next()) {
      if (rq.progress && result.rows % kProgressRows == 0 && !rq.progress("Exporting", result.rows, total)) {
        result.cancelled = true;
        break;
      }
      source->Fill(cells, columns, style);
      layout->Row(sink, cells);
      ++result.rows;
    }
    // Tail runs after a cancel too, so a cancelled file still ends with its layout's closing text.
    layout->Tail(sink);
    sink.Close();
  } catch (const std::exception& e) {
    RaiseExportError(sink, e);
  }
  // Releasing the source here puts the data set back on its record before SCHEMA.INI is written.
  source.reset();  // the data set back on its record

  const bool html = rq.format == TExportFormat::kHtml;
  // HTML always updates SCHEMA.INI, even when appending; CSV and tab only for a new file. A name
  // without '/' is skipped because WriteSchemaIni would refuse it, and every format except HTML is
  // declared with a header row.
  if (rq.writeSchemaIni && (html || ((rq.format == TExportFormat::kCsv || rq.format == TExportFormat::kTab) && !rq.append)) &&
      file.find('/') != std::string::npos)
    WriteSchemaIni(file, SchemaFormat(rq.format, rq.settings.delimiter), CharacterSetName(encoding), &fields, !html,
                   rq.settings.decimalSymbol);
  // result.rows counts the rows written, also when the export was cancelled.
  return result;
}

}  // namespace kelmora
