/*
 * Rewrites a DBF table with its text moved from one code page to another. The table is opened for
 * rewrite, and the source page and target language driver are settled or refused. Then the
 * header's field names and the saved tag expressions are converted in memory. Each record is
 * copied into a new file beside the table. Its memos go into a fresh memo file and its character
 * fields are converted in place. The header is written last, and FinishRewrite swaps the files and
 * rebuilds the tags.
 */
#include "tools/code_page_convert.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "engine/file/byte_order.h"
#include "engine/file/errors.h"
#include "engine/file/work_folder.h"
#include "engine/table/dbf_version.h"
#include "engine/table/memo_file.h"
#include "engine/values/code_page.h"
#include "tools/table_rewrite.h"

namespace kelmora {

namespace {

// The error carries only its text, which is shown to the user as it stands.
[[noreturn]] void Refuse(const std::string& text) { throw ExbTableError(text, err::kMessageOnly); }

// A new memo file: the old one's header, then no blocks.
std::unique_ptr<TxbMemo> StartMemoCopy(TxbFox& old, const std::string& to, const std::string& password) {
  // The header copied is at least 512 bytes and at least one block, but never more than the file
  // holds. A 512-byte header with 64-byte blocks copies 512 bytes, 1024-byte blocks copy 1024, and
  // a 300-byte file copies 300.
  TxbMemo* memo = old.GetMemo();
  struct stat st;
  const int64_t size = ::stat(old.MemoPath().c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  const int64_t head = std::min<int64_t>(std::max<int64_t>({512, memo->HeaderSize(), memo->BlockSize()}), size);
  std::vector<uint8_t> bytes(static_cast<size_t>(head));
  if (head > 0 && memo->ReadAt(0, bytes.data(), head) != head) memo->RaiseError(err::kShortRead, ctx::kRead, old.MemoPath());
  {
    // This block closes the plain file before the memo layer opens the same path.
    TxbFile out(to, false, true);
    out.Create();
    if (head > 0) out.WriteAt(0, bytes.data(), head);
    out.Flush();
  }
  auto fresh = OpenMemoFile(nullptr, to, old.Version(), false, true, password);
  fresh->Reset();
  return fresh;
}

// VFP marks character fields and memos whose bytes are no text.
bool BinaryFlagged(const TxbFox& t, int n) { return t.IsVfp() && (t.FieldFlags(n) & 0x04); }

}  // namespace

// 850 is checked after the pairs because 1252 already pairs with 437. So 850 gives 1252, while
// 1252 gives 437.
int OemAnsiPartner(int codePage, int systemAnsi, int systemOem) {
  static const std::pair<int, int> kPairs[] = {{866, 1251}, {437, 1252}, {852, 1250}, {737, 1253},
                                               {857, 1254}, {775, 1257}, {862, 1255}, {720, 1256}};
  for (const auto& [oem, ansi] : kPairs) {
    if (codePage == oem) return ansi;
    if (codePage == ansi) return oem;
  }
  if (codePage == 850) return 1252;
  return IsOemCodePage(codePage) ? systemAnsi : systemOem;
}

// Pages are kept only when the system can convert them and the FoxPro or the dBase map has a
// driver byte for them. The table is already in number order, so the result is too.
std::vector<TxbCodePageChoice> ConvertibleCodePages() {
  static const TxbCodePageChoice kPages[] = {
      {437, "U.S. MS-DOS"},         {620, "Mazovia (Polish) MS-DOS"},
      {737, "Greek MS-DOS"},        {850, "International MS-DOS"},
      {852, "Eastern European MS-DOS"}, {857, "Turkish MS-DOS"},
      {860, "Portuguese MS-DOS"},   {861, "Icelandic MS-DOS"},
      {863, "French-Canadian MS-DOS"}, {865, "Nordic MS-DOS"},
      {866, "Russian MS-DOS"},      {874, "Thai Windows"},
      {895, "Kamenicky (Czech) MS-DOS"}, {932, "Japanese Windows"},
      {936, "Chinese (PRC, Singapore) Windows"}, {949, "Korean Windows"},
      {950, "Chinese (Hong Kong, Taiwan) Windows"}, {1250, "Eastern European Windows"},
      {1251, "Russian Windows"},    {1252, "Windows ANSI"},
      {1253, "Greek Windows"},      {1254, "Turkish Windows"},
      {1255, "Hebrew Windows"},     {1256, "Arabic Windows"},
      {10000, "Standard Macintosh"}, {10006, "Greek Macintosh"},
      {10007, "Russian Macintosh"}, {10029, "Macintosh EE"},
  };
  std::vector<TxbCodePageChoice> pages;
  for (const auto& p : kPages)
    if (CodePageKnown(p.codePage) &&
        (LanguageDriverFor(0x30, p.codePage) != 0 || LanguageDriverFor(0x8B, p.codePage) != 0))
      pages.push_back(p);
  return pages;
}

TxbConvertResult ConvertTableCodePage(const std::string& tablePath, int toCodePage, const TxbToolRun& run,
                                      int fromCodePage) {
  TxbConvertResult result;
  std::unique_ptr<TxbFox> old = OpenForRewrite(tablePath, run);
  // A driver byte of 0 leaves recorded at 0, so only an explicit fromCodePage can then name the
  // source page.
  const int recorded = old->LanguageDriver() ? CodePageOfLanguageDriver(old->LanguageDriver()) : 0;
  const int from = fromCodePage != 0 ? fromCodePage : recorded;
  if (from == 0) Refuse("Code page of DBF is empty (zero)!");
  if (!CodePageKnown(from)) Refuse("Code page " + std::to_string(from) + " cannot be converted on this system");
  if (!CodePageKnown(toCodePage)) Refuse("Code page " + std::to_string(toCodePage) + " cannot be converted on this system");
  // The dBase map lacks the Windows pages but 1252 and 1255; their FoxPro
  // bytes are what dBase tables written elsewhere carry for them, and what
  // every reader (this engine included) takes for those pages.
  // A version 3 table (no memo) may be of either family: its MDX, or the
  // map its present byte comes from, tells a dBase one.
  constexpr uint8_t kDbase4 = 0x8B, kFoxPro = 0x30;
  // A version 3 table counts as dBase when its present byte is the one the dBase map gives for its
  // own page. For example, a byte that is the dBase map's byte for 866 marks it as dBase.
  const bool dbase = old->IsDbase4Family() || old->ProductionIndexKind() == TxbIndexKind::kMdx ||
                     (!old->IsFoxFamily() && recorded != 0 && LanguageDriverFor(kDbase4, recorded) == old->LanguageDriver());
  uint8_t driver = LanguageDriverFor(dbase ? kDbase4 : kFoxPro, toCodePage);
  // A dBase table whose target page is missing from the dBase map takes the FoxPro byte instead.
  if (driver == 0) driver = LanguageDriverFor(kFoxPro, toCodePage);
  if (driver == 0) Refuse("Code page " + std::to_string(toCodePage) + " has no language driver in this kind of table");
  result.fromCodePage = from;
  result.toCodePage = toCodePage;
  result.languageDriver = driver;
  result.records = old->RecordCount();
  // Nothing to translate; a byte that named another page is put right all the same.
  if (from == toCodePage && driver == old->LanguageDriver()) return result;
  auto convert = [&](std::string_view bytes) { return ConvertCodePage(bytes, from, toCodePage); };

  const bool encrypted = old->IsEncrypted();
  const std::string password = old->ReadPassword();
  const int64_t headerLength = old->HeaderLength(), recordLength = old->RecordLength();
  std::vector<uint8_t> header(static_cast<size_t>(headerLength));
  // The base-class read takes the header bytes exactly as stored on disk.
  if (old->TxbFile::ReadAt(0, header.data(), headerLength) != headerLength)
    old->RaiseError(err::kHeaderInvalid, ctx::kTableHeader, old->FileName());
  // Field names, in the descriptor area as stored (scrambled when encrypted).
  const size_t area = static_cast<size_t>(old->FieldCount()) * kDescriptorSize;
  // The 32-byte file header comes before the descriptors, so a field count that reaches past the
  // header is refused before any name is touched.
  if (32 + area > header.size()) old->RaiseError(err::kHeaderInvalid, ctx::kTableHeader, old->FileName());
  uint8_t* descriptors = header.data() + 32;
  // Names are edited only between the two Scramble calls, and the descriptors are scrambled again
  // afterwards, as they are stored.
  if (encrypted) TxbDbfFile::Scramble(descriptors, area, password);
  for (int f = 1; f <= old->FieldCount(); ++f) {
    if (old->IsSystemField(f)) continue;
    char* name = reinterpret_cast<char*>(descriptors + (f - 1) * kDescriptorSize);
    // Names are read up to 11 bytes. A converted name longer than 10 bytes is refused, since the
    // slot is zeroed and then filled. For example, a 9-byte name that becomes 12 bytes in a
    // double-byte page is refused.
    const std::string converted = convert(std::string_view(name, strnlen(name, 11)));
    if (converted.size() > 10) Refuse("Field name " + ToUtf8(std::string_view(name, strnlen(name, 11)), from) +
                                      " is too long in code page " + std::to_string(toCodePage));
    std::memset(name, 0, 11);
    std::memcpy(name, converted.data(), converted.size());
  }
  if (encrypted) TxbDbfFile::Scramble(descriptors, area, password);
  // Only the copied header gets the new byte; the old file keeps its own until the swap.
  header[29] = driver;

  TxbSavedTags saved = TxbSavedTags::Save(*old);
  // The list of old index files is taken here and passed to FinishRewrite.
  const std::vector<std::string> oldIndexFiles = saved.Files();
  for (auto& s : saved.MutableTags()) {
    s.tag.name = convert(s.tag.name);
    s.tag.key = convert(s.tag.key);
    s.tag.forExpression = convert(s.tag.forExpression);
  }
  old->Flush();

  TxbWorkFolder work(old->FileName());
  TxbRewritePlan swap(work);
  const std::string newTable = work.Beside(old->FileName());
  std::unique_ptr<TxbMemo> newMemo;
  // With no memo file on disk, newMemo stays empty and the memo loop below skips every field.
  if (old->MemoKind() != TxbMemoKind::kNone && !old->MemoMissing()) {
    newMemo = StartMemoCopy(*old, work.Beside(old->MemoPath()), encrypted ? password : "");
    swap.Replace(work.Beside(old->MemoPath()), old->MemoPath());
  }
  {
    TxbFile out(newTable, false, true);
    out.Create();
    const int32_t count = old->RecordCount();
    std::vector<uint8_t> image(static_cast<size_t>(recordLength));
    old->SetReadAhead(true);
    TxbRunPhase phase(run, TxbProgressStage::kConvert, count);
    for (int32_t r = 1; r <= count; ++r) {
      old->TxbFoxFile::GotoRecord(r);
      // A record that cannot be positioned on, for example past a truncated end of file, stops the
      // rewrite instead of copying a stale buffer.
      if (old->RecNo() != r) old->RaiseError(err::kShortRead, ctx::kRecordRead, old->FileName());
      for (int f = 1; f <= old->FieldCount(); ++f) {
        // New block numbers are set in the current record buffer before it is copied into image,
        // so the copied record points into the new memo file. Block 0 means no memo and is left as
        // it is.
        if (!old->IsMemoField(f) || old->MemoBlock(f) == 0 || !newMemo) continue;
        const bool text = old->FieldType(f) == 'M' && !BinaryFlagged(*old, f);
        std::string data = old->ReadMemo(f);
        if (text) data = convert(data);
        old->SetNumber(f, newMemo->Write(0, data, !text));
      }
      std::memcpy(image.data(), old->RecordBuffer(), image.size());
      for (int f = 1; f <= old->FieldCount(); ++f) {
        if (old->FieldType(f) != 'C' || BinaryFlagged(*old, f)) continue;
        const size_t at = static_cast<size_t>(old->FieldOffset(f)), width = static_cast<size_t>(old->FieldLength(f));
        std::string text = convert(std::string_view(reinterpret_cast<const char*>(image.data() + at), width));
        // A text is only counted as cut when something other than a space falls past the width.
        // With width 4, "XXYY  " is trimmed without counting, while "XXYYZZ" is counted. Shorter
        // results are padded with spaces.
        if (text.size() > width) {
          if (text.find_last_not_of(' ') >= width) ++result.textsCut;
          text.resize(width);
        }
        text.resize(width, ' ');
        std::memcpy(image.data() + at, text.data(), width);
      }
      if (encrypted) TxbDbfFile::Scramble(image.data(), image.size(), password);
      // Records are written at fixed places: with a 264-byte header and 50-byte records, record 3
      // goes at 364.
      out.WriteAt(headerLength + recordLength * (r - 1), image.data(), recordLength);
      phase.Step(r);
    }
    old->SetReadAhead(false);
    phase.Done();
    // The header goes last, with the record count stored little-endian at offset 4, and the
    // end-of-file byte follows the last record.
    PutLE32(header.data() + 4, static_cast<uint32_t>(count));
    out.WriteAt(0, header.data(), headerLength);
    const uint8_t eof = 0x1A;
    out.WriteAt(headerLength + recordLength * count, &eof, 1);
    out.Flush();
  }
  // The new memo file is flushed and closed before FinishRewrite swaps the files in.
  if (newMemo) {
    newMemo->Flush();
    newMemo.reset();
  }
  // Tags the converted table cannot take are listed in droppedTags.
  FinishRewrite(*old, newTable, saved, oldIndexFiles, work, swap, run, result.droppedTags);
  return result;
}

}  // namespace kelmora
