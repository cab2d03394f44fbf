#pragma once
// The table builder: writes a new, empty DBF table file from field
// definitions, with the empty memo file of its family when a field needs
// one. It checks nothing (validation belongs to the callers); it stores what
// it is given within the field widths of the format.
//
//   TxbDbfBuild    dBase III  version 0x03 / 0x83 with memo, .DBT (dBase III)
//   TxbDB4Build    dBase IV   version 0x03 / 0x8B with memo, .DBT (dBase IV)
//   TxbDBFoxBuild  FoxPro 2   version 0x03 / 0xF5 with memo, .FPT
//   TxbDBVFPBuild  VFP        version 0x30 (memo flag in byte 28), .FPT;
//                  field offsets in the descriptors, and a _NullFlags field
//                  when there are V or Q fields
//
// After Build the new table stays open, exclusive and writable, so that the
// caller can change header bytes (the language driver, byte 29) in
// HeaderImage() and WriteHeaderImage(). Destruction builds first when Build
// has not run, then closes the table.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file/file.h"
#include "engine/values/collection.h"

namespace kelmora {

enum class TCreateDbfType : uint8_t { DbaseIII, DbaseIV, FoxPro2, VFP3 };

struct TxbFieldDescriptor {
  std::array<uint8_t, 32> bytes{};
};

class TxbDbfBuild : public TxbCollection<TxbFieldDescriptor> {
 public:
  // A name without extension gets ".dbf".
  explicit TxbDbfBuild(const std::string& fileName);
  ~TxbDbfBuild() override;

  // Creates the table file (replacing one that exists) and, when a field
  // needs one, the memo file. Does nothing when building is disabled or done.
  virtual void Build();
  // An empty name adds nothing. Names are cut to 10 characters and
  // upper-cased; type letters upper-cased.
  virtual void AddField(std::string_view name, char type, int length, int decimals);
  virtual void WriteStructure();
  virtual void CreateMemoFile();

  void SetOem(bool oem) { oem_ = oem; }
  void SetBuildEnabled(bool on) { buildEnabled_ = on; }
  bool HasMemo() const { return hasMemo_; }
  int RecordLength() const { return recordLength_; }
  const std::string& TableFileName() const { return tableName_; }
  const std::string& MemoFileName() const { return memoName_; }
  uint8_t* HeaderImage() { return header_; }
  // Writes the 32-byte header image at offset 0 of the open table.
  void WriteHeaderImage();
  // Closes the new table (Build first when it has not run).
  void Finish();

 protected:
  TxbDbfBuild(const std::string& fileName, uint8_t versionNoMemo, uint8_t versionMemo);
  void WriteBaseStructure();
  virtual bool IsVfpFamily() const { return false; }
  // Finish for destructors: each family's destructor calls it so that a
  // build on destruction still runs that family's operations.
  void FinishQuietly() noexcept;

  bool oem_ = false;
  uint8_t versionNoMemo_;
  uint8_t versionMemo_;
  std::unique_ptr<TxbFile> table_;
  uint8_t header_[32] = {};
  std::string tableName_;
  std::string memoName_;
  std::string memoTableName_;  // up to 8 characters, for DBT headers
  int recordLength_ = 1;
  bool hasMemo_ = false;
  int lengthBits_ = 0;  // V and Q fields still without their _NullFlags bit
  bool buildEnabled_ = true;
  bool built_ = false;
};

class TxbDB4Build : public TxbDbfBuild {
 public:
  explicit TxbDB4Build(const std::string& fileName) : TxbDbfBuild(fileName, 0x03, 0x8B) {}
  ~TxbDB4Build() override { FinishQuietly(); }
  void CreateMemoFile() override;
};

class TxbDBFoxBuild : public TxbDbfBuild {
 public:
  explicit TxbDBFoxBuild(const std::string& fileName) : TxbDbfBuild(fileName, 0x03, 0xF5) {}
  ~TxbDBFoxBuild() override { FinishQuietly(); }
  void CreateMemoFile() override;

 protected:
  TxbDBFoxBuild(const std::string& fileName, uint8_t versionNoMemo, uint8_t versionMemo)
      : TxbDbfBuild(fileName, versionNoMemo, versionMemo) {}
};

class TxbDBVFPBuild : public TxbDBFoxBuild {
 public:
  explicit TxbDBVFPBuild(const std::string& fileName) : TxbDBFoxBuild(fileName, 0x30, 0x30) {}
  ~TxbDBVFPBuild() override { FinishQuietly(); }
  void WriteStructure() override;

 protected:
  bool IsVfpFamily() const override { return true; }
};

// The builder of a family.
std::unique_ptr<TxbDbfBuild> MakeDbfBuilder(TCreateDbfType type, const std::string& fileName);

// One field definition line "name;T;width;decimals" (width and decimals may
// be left out). Raises error 10000 "Field list is invalid" for a line that
// has no name or type or whose numbers do not parse.
struct TxbFieldLine {
  std::string name;
  char type = 'C';
  int width = 0;
  int decimals = 0;
};
TxbFieldLine ParseFieldLine(std::string_view line);

// Creates an empty table of the family from field lines and closes it; a
// non-zero code page sets the language driver byte of that family.
// Returns the table's file name.
std::string CreateDbfTable(const std::string& fileName, TCreateDbfType type, const std::vector<std::string>& fieldLines,
                           int codePage = 0);

}  // namespace kelmora
