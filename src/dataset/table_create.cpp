#include "dataset/table_create.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "dataset/data_set.h"
#include "dataset/xb_table.h"
#include "engine/file/file.h"
#include "engine/file/messages.h"
#include "engine/table/dbf_version.h"
#include "engine/values/code_page.h"
#include "engine/values/locale.h"
#include "engine/values/text_helpers.h"

namespace kelmora {

namespace {

constexpr size_t kMaxFieldName = 10;

[[noreturn]] void RaiseInvalidList() { throw ExbDataSetError(Msg(TxbMsg::kFieldListIsInvalid)); }

bool ParseCount(std::string_view digits, size_t maxDigits, int& out) {
  if (digits.empty() || digits.size() > maxDigits) return false;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  return ec == std::errc() && end == digits.data() + digits.size() && out >= 0;
}

}  // namespace

std::string_view DefinitionLineText(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == ';')) line.remove_suffix(1);
  return line;
}

bool ParseDefinitionLine(std::string_view line, TxbDefinitionLine& out) {
  line = DefinitionLineText(line);
  const size_t nameEnd = line.find(';');
  if (nameEnd == std::string_view::npos || Trim(line.substr(0, nameEnd)).empty()) return false;
  const size_t typeAt = nameEnd + 1;
  if (typeAt + 1 >= line.size() || line[typeAt + 1] != ';') return false;
  const size_t widthAt = typeAt + 2;
  const size_t widthEnd = line.find(';', widthAt);
  if (widthEnd == std::string_view::npos) return false;
  TxbDefinitionLine parsed;
  if (!ParseCount(line.substr(widthAt, widthEnd - widthAt), 9, parsed.width) ||
      !ParseCount(line.substr(widthEnd + 1), 3, parsed.decimals))
    return false;
  parsed.name = std::string(line.substr(0, std::min(nameEnd, kMaxFieldName)));
  parsed.type = line[typeAt];
  out = std::move(parsed);
  return true;
}

void CheckDefinitionNames(const std::vector<std::string>& names, bool oem) {
  std::set<std::string> seen;
  for (const auto& name : names) {
    std::string key = name.substr(0, kMaxFieldName);
    key = oem ? OemUpper(std::move(key)) : AnsiUpperText(std::move(key));
    if (!seen.insert(std::move(key)).second) RaiseInvalidList();
  }
}

std::vector<TxbDefinitionLine> ValidateDefinitionLines(const std::vector<std::string>& lines, bool oem) {
  if (lines.empty()) RaiseInvalidList();
  std::vector<TxbDefinitionLine> parsed(lines.size());
  std::vector<std::string> names;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!ParseDefinitionLine(lines[i], parsed[i])) RaiseInvalidList();
    names.push_back(parsed[i].name);
  }
  CheckDefinitionNames(names, oem);
  return parsed;
}

uint8_t LanguageDriverForFamily(TCreateDbfType family, int codePage) {
  // The engine's mapping goes by version byte; a dBase IV and a VFP version
  // stand for the two mappings.
  const bool fox = family == TCreateDbfType::FoxPro2 || family == TCreateDbfType::VFP3;
  return LanguageDriverFor(fox ? 0x30 : 0x8B, codePage);
}

std::string TxbTableCreate::FileName() const {
  if (dbfTable_) return AddDefaultExtension(dbfTable_->FullPath(), ".dbf");
  std::string path = databaseName_;
  if (!path.empty() && path.back() != '/') path += '/';
  return AddDefaultExtension(path + tableName_, ".dbf");
}

bool TxbTableCreate::TableIsOpen() const { return dbfTable_ && dbfTable_->Active(); }

void TxbTableCreate::AfterCreate(const std::string& path) {
  if (!dbfTable_) return;
  // The file may have been replaced under another case of its name: the
  // table follows the file that is there.
  const size_t slash = path.find_last_of('/');
  dbfTable_->SetTableName(slash == std::string::npos ? path : path.substr(slash + 1));
  // A table made a moment ago has no index list or memo to look for, and
  // nobody to ask.
  dbfTable_->SetQuiet(true);
  dbfTable_->SetOutputFolder(true);
  dbfTable_->Open();
}

bool TxbTableCreate::CreateTable() {
  const std::string& tableName = dbfTable_ ? dbfTable_->TableName() : tableName_;
  if (Trim(tableName).empty()) throw ExbDataSetError(name_ + ": " + Msg(TxbMsg::kTableNameMissing));
  if (TableIsOpen()) throw ExbDataSetError(name_ + ": " + Msg(TxbMsg::kCannotPerformThisOperationOnAnOpen));
  std::string path = FileName();
  const std::string existing = FindFileNoCase(path);
  if (!existing.empty()) {
    if (!autoOverwrite_ && (!confirm_ || !confirm_(Msg(TxbMsg::kTableExistsDoYouWantToOverwrite)))) return false;
    path = existing;  // replaced under its own name, not beside it in another case
  }
  // Closed tables count as OEM: the names go to the file in the OEM code
  // page, as the engine expects them when it opens the table again.
  const TxbLocaleSettings& locale = EngineLocale();
  std::vector<std::string> lines = createFields_;
  for (auto& line : lines) {
    const bool ascii =
        std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) line = ConvertCodePage(line, locale.ansiCodePage, locale.oemCodePage);
  }
  const std::vector<TxbDefinitionLine> fields = ValidateDefinitionLines(lines, true);
  auto builder = MakeDbfBuilder(dbfType_, path);
  builder->SetOem(true);
  for (const auto& f : fields) builder->AddField(f.name, f.type, f.width, f.decimals);
  builder->Build();
  if (codePage_ != 0) {
    builder->HeaderImage()[29] = LanguageDriverForFamily(dbfType_, codePage_);
    builder->WriteHeaderImage();
  }
  builder->Finish();
  created_ = builder->TableFileName();
  AfterCreate(created_);
  return true;
}

}  // namespace kelmora
