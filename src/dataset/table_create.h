#pragma once
// TxbTableCreate: a new, empty table from text definitions, one field per
// line: "NAME;T;width;decimals" ("DIRECTORY;C;64;0", "COUNTER;N;6;0").
// Checks the lines, asks before replacing a table (through an injected
// callback, so the layer stays headless), builds the file with the engine's
// builder of the family and records the code page in the language driver
// byte. With a DbfTable the file is that table's, and the new table is
// opened in it (quiet, output-folder mode); without one the component only
// writes the file named by its own DatabaseName and TableName.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/table/table_builder.h"

namespace kelmora {

class TxbTable;

struct TxbDefinitionLine {
  std::string name;  // at most 10 characters
  char type = 'C';
  int width = 0;
  int decimals = 0;
};

// A line without its trailing blanks and ";" characters.
std::string_view DefinitionLineText(std::string_view line);
// Parses one line strictly: name up to the first ";" (cut to 10
// characters, not blank), exactly one type character followed directly by
// ";", a decimal width up to the third ";", then at most 3 decimal digits.
// False for anything else.
bool ParseDefinitionLine(std::string_view line, TxbDefinitionLine& out);
// Raises ExbDataSetError "Field list is invalid" when two names are the same
// once cut to 10 characters and upper-cased (OEM-aware when oem is set, else
// by the ANSI code page's rules): the table would get two equal columns.
void CheckDefinitionNames(const std::vector<std::string>& names, bool oem);
// Every line parsed, names checked; "Field list is invalid" for an empty
// list, any bad line or a repeated name.
std::vector<TxbDefinitionLine> ValidateDefinitionLines(const std::vector<std::string>& lines, bool oem);
// The language driver byte a new table of the family records for a code
// page: the FoxPro mapping for FoxPro2 and VFP3, the dBase IV mapping for
// DbaseIII and DbaseIV; 0 when the page has none.
uint8_t LanguageDriverForFamily(TCreateDbfType family, int codePage);

class TxbTableCreate {
 public:
  // Asked "Table exists. Do you want to overwrite?"; true means yes.
  using ConfirmOverwrite = std::function<bool(const std::string& question)>;

  TxbTableCreate() = default;
  virtual ~TxbTableCreate() = default;

  void SetName(std::string name) { name_ = std::move(name); }
  void SetCreateFields(std::vector<std::string> lines) { createFields_ = std::move(lines); }
  const std::vector<std::string>& CreateFields() const { return createFields_; }
  void SetDatabaseName(std::string folder) { databaseName_ = std::move(folder); }
  void SetTableName(std::string name) { tableName_ = std::move(name); }
  void SetAutoOverwrite(bool on) { autoOverwrite_ = on; }
  bool AutoOverwrite() const { return autoOverwrite_; }
  void SetDbfType(TCreateDbfType type) { dbfType_ = type; }
  TCreateDbfType DbfType() const { return dbfType_; }
  void SetCodePage(uint16_t codePage) { codePage_ = codePage; }
  uint16_t CodePage() const { return codePage_; }
  void SetConfirmOverwrite(ConfirmOverwrite confirm) { confirm_ = std::move(confirm); }
  // The closed table to create and open; its DatabaseName and TableName
  // name the file. Not owned.
  void SetDbfTable(TxbTable* table) { dbfTable_ = table; }
  TxbTable* DbfTable() const { return dbfTable_; }
  const std::string& Name() const { return name_; }

  // DatabaseName joined with TableName, ".dbf" added when there is no
  // extension.
  std::string FileName() const;
  // Creates the table and calls AfterCreate with its path; false when the
  // user declined to replace an existing table (which is left untouched).
  // Raises ExbDataSetError for a missing name or invalid definitions, the
  // engine's errors for file failures.
  bool CreateTable();
  // The path of the last table created.
  const std::string& CreatedFileName() const { return created_; }

 protected:
  // The table the component fills is open: creating is refused.
  virtual bool TableIsOpen() const;
  // Runs after the file was built and closed: opens DbfTable on it.
  virtual void AfterCreate(const std::string& path);

 private:
  std::string name_ = "TxbTableCreate";
  std::vector<std::string> createFields_;
  std::string databaseName_;
  std::string tableName_;
  bool autoOverwrite_ = true;
  TCreateDbfType dbfType_ = TCreateDbfType::FoxPro2;
  uint16_t codePage_ = 0;
  ConfirmOverwrite confirm_;
  TxbTable* dbfTable_ = nullptr;
  std::string created_;
};

}  // namespace kelmora
