#pragma once
// TxbTable: one DBF table as a TkmDataSet, over one engine handler (TxbFox).
// The handler's record buffer is the active record while browsing; an edit
// works on a copy (editImage_) so that moves made by row readers while an
// edit is open cannot lose what the user typed. Memo values set during an
// edit are held until Post, which writes them together with the record in
// one TxbHandler::Change: a failure leaves the files as they were.
//
// Dialogs (where is the table, overwrite, which index files) go through an
// injected TxbTableUi; without one the table never asks. The remembered data
// folder goes through an injected TxbKeyValueStore.
//
// Not thread-safe (see TkmDataSet).

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/data_set.h"
#include "dataset/table_rules.h"
#include "engine/file/lock_scheme.h"
#include "engine/file/messages.h"

namespace kelmora {

class TxbFox;
class TxbIndexTag;
class TxbRowAccess;

// The questions a table may have to ask its user.
class TxbTableUi {
 public:
  virtual ~TxbTableUi() = default;
  // A file-open dialog; nullopt when the user cancels.
  virtual std::optional<std::string> AskForLocation(const std::string& title, const std::string& filter,
                                                    const std::string& proposedFile,
                                                    const std::string& startFolder) = 0;
  virtual bool ConfirmOverwrite(const std::string& text) = 0;
  // The index files to attach, out of those found beside the table.
  virtual std::vector<std::string> ChooseIndexFiles(const std::string& tableFile,
                                                    const std::vector<std::string>& candidates) = 0;
};

// Where a remembered setting lives (an INI file later; memory in tests).
class TxbKeyValueStore {
 public:
  virtual ~TxbKeyValueStore() = default;
  virtual std::string Read(const std::string& section, const std::string& key) = 0;
  virtual void Write(const std::string& section, const std::string& key, const std::string& value) = 0;
};

// The questions of find and range on a field (xb_table_find.cpp): the GUI
// shows its dialogs, tests answer from a script. Nothing here may block a
// headless caller.
class TxbFindUi {
 public:
  virtual ~TxbFindUi() = default;
  // A Yes/No question; true for Yes.
  virtual bool AskYesNo(const std::string& text) = 0;
  // An input box; nullopt when cancelled.
  virtual std::optional<std::string> InputBox(const std::string& title, const std::string& prompt,
                                              const std::string& proposed) = 0;
  // An information message ("Search value not found").
  virtual void ShowMessage(const std::string& text) = 0;
  // The find-value dialog: label is the quoted display label, current the
  // field's current text; empty when cancelled.
  virtual std::string AskFindValue(const std::string& label, const std::string& current) = 0;
  struct RangeRequest {
    std::string label;              // the quoted display label ("\"NAME\" ")
    std::string minimum, maximum;   // in: the current value; out: the bounds typed
    char type = 'C';                // the field's type letter
    int fieldLength = 0;
    bool generalOem = false;        // the active tag sorts GENERAL over OEM text
    bool oem = false;               // the table's text is OEM
  };
  // The range dialog; true for OK with both bounds given.
  virtual bool AskRange(RangeRequest& request) = 0;
  // Wait cursor around index builds and ranges.
  virtual void SetBusy(bool /*on*/) {}
};

// What a table is busy with while a long operation of its own runs.
enum class TxbBusyState : uint8_t { kIdle, kBuildingIndex, kCopying };

class TxbTable : public TkmDataSet {
 public:
  TxbTable();
  ~TxbTable() override;

  // Marks the table busy for the life of the scope: every operation that
  // needs an open table then fails with "Table is busy ...", so that nothing
  // moves the handler under an index build or a copy. The operation itself
  // works on the handler directly. A table already busy refuses a second
  // scope the same way.
  class BusyScope {
   public:
    BusyScope(TxbTable& table, TxbBusyState kind);
    ~BusyScope() { table_.busy_ = TxbBusyState::kIdle; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

   private:
    TxbTable& table_;
  };
  TxbBusyState Busy() const { return busy_; }

  // --- Properties ---
  // Kept as given, with '/' separators and a trailing '/'.
  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(std::string_view folder);
  // Kept as given; ".dbf" is added when the name has no extension.
  const std::string& TableName() const { return tableName_; }
  void SetTableName(std::string_view name);
  std::string FullPath() const { return databaseName_ + tableName_; }
  bool AutoFlush() const { return autoFlush_; }
  void SetAutoFlush(bool on) { autoFlush_ = on; }
  bool ExactCount() const { return exactCount_; }
  void SetExactCount(bool on) { exactCount_ = on; }
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool on);
  const std::vector<std::string>& IndexFiles() const { return indexFiles_; }
  void SetIndexFiles(std::vector<std::string> files);
  // Active tag; empty: record number order.
  const std::string& IndexName() const { return indexName_; }
  void SetIndexName(std::string_view tag);
  TxbLockProtocol LockProtocol() const { return lockProtocol_; }
  void SetLockProtocol(TxbLockProtocol protocol);
  bool UseDeleted() const { return useDeleted_; }
  void SetUseDeleted(bool on);
  const std::string& Comment() const { return comment_; }
  void SetComment(std::string text) { comment_ = std::move(text); }
  bool SQLResult() const { return sqlResult_; }
  void SetSQLResult(bool on);
  bool UseIniFile() const { return useIniFile_; }
  void SetUseIniFile(bool on) { useIniFile_ = on; }
  // Code page of text values: 0 takes the table's (header or .cpg).
  // The password of an encrypted table (empty: none); used from the next Open.
  void SetPassword(std::string password) { password_ = std::move(password); }
  void SetCodePage(int codePage) { codePage_ = codePage; }
  int CodePage() const;
  // No prompts, and missing index or memo files are not raised.
  void SetQuiet(bool on) { quiet_ = on; }
  // For a table about to be written: only its folder has to exist.
  void SetOutputFolder(bool on) { outputFolder_ = on; }

  void SetUi(TxbTableUi* ui) { ui_ = ui; }
  void SetFindUi(TxbFindUi* ui) { findUi_ = ui; }
  void SetSettings(TxbKeyValueStore* store) { settings_ = store; }

  // --- TkmDataSet ---
  int64_t RecordCount() override;
  int64_t RecNo() const override;
  void SetRecNo(int64_t n) override;
  bool BookmarkValid(const TkmBookmark& bookmark) override;
  bool IsDeleted() const override;
  bool CanModify() const override;
  bool Locate(std::string_view names, const std::vector<TkmValue>& values, TkmLocateOptions options = {}) override;
  std::unique_ptr<TkmBlobStream> CreateBlobStream(TkmField& field, TkmBlobMode mode) override;
  // Row access through a second, read-only handle (xb_table_rows.cpp); on a
  // table held exclusively, or with onFilterRecord or calculated fields, the
  // data set's walking versions.
  int64_t RowCount() override;
  bool ReadRow(int64_t row, TkmRow& out) override;
  int64_t CurrentRow() override;
  void GotoRow(int64_t row) override;
  bool RowsExact() override;
  // False while a tag or a filter decides the order of the records.
  bool IsSequenced() const;

  // --- Field access by name on the active record, through the handler ---
  std::string GetFieldText(std::string_view name);
  void SetFieldText(std::string_view name, std::string_view text);
  void SetFieldNumber(std::string_view name, double value);
  std::string GetRawText(std::string_view name);  // at most 255 characters
  void SetRawText(std::string_view name, std::string_view text);  // edit or insert only

  // --- Descriptors by name (compared exactly with the stored names) ---
  char FieldTypeLetter(std::string_view name) const;  // ' ' when absent
  int FieldLength(std::string_view name) const;
  int FieldDecimals(std::string_view name) const;
  bool FieldNullable(std::string_view name) const;  // Visual FoxPro tables only

  // --- Table facts ---
  std::string VersionName() const;
  bool IsVfp() const;
  bool IsFoxFamily() const;
  bool HasProductionMdx() const;
  bool HasStructuralIndex() const;
  bool IsOem() const;  // true while closed
  int32_t LastUpdateDay() const;  // day number of the header's last-update date
  bool ClassicFieldTypes() const;   // only C D F G L M N, none nullable
  bool SupportedFieldTypes() const;  // only B C D F G I L M N T Y
  int TagCount() const;
  std::string TagName(int n) const;  // 1-based

  // 8-bit text of an OEM table between its OEM code page and the program's
  // ANSI code page (toOem: from ANSI); other tables copy it. A closed table
  // counts as OEM, in the locale's OEM code page. The data set's own values
  // are UTF-8 already; this is for callers that hold stored bytes.
  std::string Translate(std::string_view source, bool toOem) const;

  // --- Index files, tags, seeks and ranges (xb_table_indexes.cpp) ---
  // Whether an open may ask (through the UI) which index files to attach
  // when the folder holds single-order index files and no list file.
  void SetAskIndexFiles(bool on) { askIndexFiles_ = on; }
  // Single-order index files are never offered nor listed (a user setting).
  void SetNonCompoundIdx(bool on) { nonCompoundIdx_ = on; }
  // The index failure a quiet open or a quiet choice kept instead of raising.
  const std::string& LastIndexError() const { return lastIndexError_; }
  std::string TagExpression(int n) const;  // 1-based
  std::string TagFileName(int n) const;
  int ActiveTagNumber() const;  // 0 without an active tag
  int FindTagByName(std::string_view name) const;  // exact text; 0 when absent
  int FindTagByExpression(std::string_view expression) const;
  struct TagOptions {
    bool descending = false;
    bool unique = false;
    // For CDX and IDX files (1 MACHINE, 2 GENERAL, 3 RUSSIAN; others are
    // made to fit the table's code page); other formats have none.
    int collation = 1;
  };
  void CreateTag(const std::string& indexFile, const std::string& tagName, TagOptions options,
                 const std::string& forExpression, const std::string& keyExpression);
  void DeleteTag(const std::string& indexFile, const std::string& tagName);
  bool RemoveIndexFile(const std::string& fileName);
  void Reindex();
  void Pack();
  // Seeks value in the active tag: exact off takes a key that begins with
  // it; soft seek on stays on the next greater key on a miss.
  bool FindKey(std::string_view value, bool exact, bool softSeek);
  // Keys from low to high in the active tag; two empty bounds remove it.
  void SetRange(std::string_view low, std::string_view high);
  bool KeyExists(std::string_view tagName, std::string_view key);
  bool GotoKey(std::string_view tagName, std::string_view key, bool exact);
  const std::vector<TkmIndexDef>& IndexDefs() const { return indexDefs_; }
  void UpdateIndexDefs();
  bool IsIndexField(std::string_view fieldName) const;

  // --- Find and range on a field (xb_table_find.cpp) ---
  // What the last PrepareFieldIndex found out, for FindByField and RangeByField.
  struct SearchState {
    std::string fieldName, displayLabel, tagName;
    char type = ' ';
    int32_t rememberedRecNo = 0;  // where failures return to
    bool notLinkedDetail = true;  // false while a master scopes this table
  };
  const SearchState& Search() const { return search_; }
  // Makes a tag on field active (or at least known), creating it when
  // IndexCreate allows; questions go through the find UI (none: every
  // question is answered No). field names the field (the grid's selected
  // column; any letter case, and it returns in the stored spelling); empty
  // means no field, and the result is false. quiet: types that cannot be
  // indexed give false instead of raising.
  bool PrepareFieldIndex(std::string& field, bool quiet);
  // Asks for a value and finds it in field (a seek on its tag, else a
  // locate). True when the order changed so that the grid must show a sort
  // marker. Failures raise "Find operation error: " + the cause.
  bool FindByField(const std::string& field);
  // Toggles a range on field: removes the one set, else asks for the bounds.
  // True when the range dialog was shown.
  bool RangeByField(const std::string& field);
  // A range (of RangeByField, SetRange or a master's scope) is set on the active tag.
  bool RangeActive() const;
  bool ActiveTagDescending() const;
  // Allow find and range to create a missing tag (off by default).
  bool IndexCreate() const { return indexCreate_; }
  void SetIndexCreate(bool on) { indexCreate_ = on; }

  // --- Master/detail and the rules of a post (xb_table_rules.cpp) ---
  // The master must outlive this table or be unset first. Fields are
  // ";"-separated names, the same in both tables.
  void SetMasterSource(TkmDataSet* master);
  TkmDataSet* MasterSource() const { return master_; }
  void SetMasterFields(std::string_view fields);
  const std::string& MasterFields() const { return masterFields_; }
  // The detail table whose records hold this table's key (DetailIndex: its tag over DetailFields).
  void SetDetailSource(TxbTable* detail) { detail_ = detail; }
  void SetDetailFields(std::string_view fields) { detailFields_.assign(fields); }
  void SetDetailIndex(std::string_view tag) { detailIndex_.assign(tag); }
  // Tags whose keys no two records may share.
  void SetUniqueIndex(std::vector<std::string> tags) { uniqueIndex_ = std::move(tags); }
  void SetAutoKeyField(std::string_view name) { autoKeyField_.assign(name); }
  void SetZeroPadField(std::string_view name) { zeroPadField_.assign(name); }
  // How many unique-tag lookups posts have made (they are skipped when a key did not change).
  int64_t UniqueLookups() const { return uniqueLookups_; }

  // Renames the table files (table, memo, index files named after it) and
  // follows them: DatabaseName and TableName name the new path.
  void RenameTo(const std::string& newPath);

  // The engine handler while open (null while closed): for what the data
  // set does not cover (tags, seeks, maintenance).
  TxbFox* Handler() const { return handler_.get(); }

  // For THCBlobStream: the memo value of field (raw bytes as stored), and
  // storing one into the edit buffer.
  std::string MemoBytes(const TkmField& field);
  void StoreMemo(const TkmField& field, std::string bytes);
  // Stored memo bytes <-> the value the field hands out.
  bool MemoIsText(const TkmField& field) const;
  std::string MemoToUser(const TkmField& field, std::string bytes) const;
  std::string MemoFromUser(const TkmField& field, std::string_view bytes) const;

 protected:
  std::vector<TkmFieldDef> InternalOpen() override;
  void InternalClose() override;
  void InternalFirst() override;
  void InternalLast() override;
  TkmGetResult InternalGetRecord(TkmGetMode mode) override;
  TkmBookmark InternalBookmark() const override;
  void InternalGotoBookmark(const TkmBookmark& bookmark) override;
  TkmValue InternalGetValue(const TkmField& field, TkmValueSource source) const override;
  void InternalSetValue(const TkmField& field, const TkmValue& value) override;
  void InternalEdit() override;
  void InternalInitRecord() override;
  void InternalPost(bool inserting) override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalRecall() override;
  void InternalRefresh() override;
  void InternalApplyFilter() override;
  // Display formats and date text handlers for the table's fields.
  void InternalFieldsCreated() override;
  void CheckActive() const override;

  void DoOnNewRecord() override;
  void DoBeforePost() override;
  void DoBeforeDelete() override;
  void CheckConstraints() override;

  // Runs after the handler is open and the fields are known; a descendant
  // checks what kind of table it accepts here.
  virtual void AfterHandlerOpen() {}
  virtual void BeforeHandlerClose() {}
  // The remembered folder's section: the class name.
  virtual std::string Section() const;

 private:
  void RequireOpen() const;
  void RequireNotBusy() const;
  // Remembered folder, then asking for the location when the table is not there.
  void ResolveLocation();
  // Index files at open: the structural index, the list file or the
  // user's choice; then the active tag and the master's range.
  void OpenIndexes();
  // Closes the handler's index files and opens those IndexFiles lists.
  void AttachIndexFiles();
  // Closes every index file, then raises the failure or keeps it as the last index error.
  void IndexFailure(const std::exception& e, bool raise);
  bool UsesIndexList() const;
  void SaveIndexListOnClose();
  // True when the user chose (the choice replaces IndexFiles and is saved).
  bool AskForIndexFiles();
  void CheckCollation() const;
  // Upper- or lower-cased as the active tag's key, in the table's code page.
  std::string SeekText(std::string_view value) const;
  void ApplyMasterRange(bool move);
  void FollowMaster();
  std::string KeyOfImage(const TxbIndexTag& tag, const std::vector<uint8_t>& image) const;
  std::string JoinedValues(const std::string& fields, TkmValueSource source, TxbMsg missing) const;
  TkmField* FieldOfStorage(int n) const;
  void CheckUnique(const std::string& tagName, bool inserting);
  // A master whose key changes (editing) or goes (deleting) while detail records hold it.
  void CheckDetailRecords(bool editing);
  void ApplyFilterToHandler();
  // The filter text as the handler takes it: literals in the table's code
  // page (an OEM table's in the program's ANSI page, which it translates).
  std::string HandlerFilterText(const std::string& utf8) const;
  // ApplyFilterToHandler and the rows built for it; a cancel or failure puts
  // the previous filter back.
  void ApplyFilterUndoable();
  // The fast row access, synchronised with the table (observers hear
  // kRowsChanged when another process changed it); null where it cannot be used.
  TxbRowAccess* Rows();
  // Passes a long operation's progress to the data set's callback; a
  // callback that says stop raises ExbCancelled.
  void ReportProgress(std::string_view phase, int64_t done, int64_t total);
  // Runs work with progress reports held back, so that it cannot be cancelled.
  void WithoutCancel(const std::function<void()>& work);
  // Runs f with image (a record image) in the handler's record buffer.
  template <typename F>
  auto OnImage(const std::vector<uint8_t>& image, F&& f) const {
    uint8_t* buffer = HandlerBuffer();
    std::vector<uint8_t> keep(buffer, buffer + image.size());
    std::memcpy(buffer, image.data(), image.size());
    struct Restore {
      uint8_t* to;
      const std::vector<uint8_t>& from;
      ~Restore() { std::memcpy(to, from.data(), from.size()); }
    } restore{buffer, keep};
    return f();
  }
  uint8_t* HandlerBuffer() const;
  int FieldNo(std::string_view name) const;  // 1-based; raises when absent
  TkmGetResult ReadResult();
  // Brings the handler to the record of a DBF that another process may have
  // grown or cut: false when the record is gone.
  bool SeeRecord(int32_t r);
  // The handler's current record is one the data set shows.
  bool HandlerRecordVisible();
  void WriteDeletionFlag(bool deleted, TxbMsg failure);
  // The handler's locate texts for a search, when it can make it.
  std::optional<std::vector<std::string>> HandlerLocateTexts(std::string_view names,
                                                             const std::vector<TkmValue>& values) const;

  std::unique_ptr<TxbFox> handler_;
  std::unique_ptr<TxbRowAccess> rows_;  // made on first use, dropped before the handler
  // The filter the handler holds after the last successful change, to go
  // back to when a change is cancelled.
  struct AppliedFilter {
    std::string text;
    bool caseInsensitive = false, wildcards = true, on = false;
  } appliedFilter_;
  bool progressQuiet_ = false;  // while putting a filter back: not to be cancelled
  std::string progressPhase_;
  std::string databaseName_ = "./", tableName_, indexName_, comment_;
  std::vector<std::string> indexFiles_;
  bool autoFlush_ = true, exactCount_ = false, exclusive_ = false, useDeleted_ = false, sqlResult_ = false;
  bool useIniFile_ = false, quiet_ = false, outputFolder_ = false;
  TxbLockProtocol lockProtocol_ = TxbLockProtocol::Default;
  int codePage_ = 0;
  std::string password_;
  TxbTableUi* ui_ = nullptr;
  TxbKeyValueStore* settings_ = nullptr;
  TxbBusyState busy_ = TxbBusyState::kIdle;

  // Record state: at-top / at-bottom of the next read, the active record.
  bool atTop_ = false, atBottom_ = false;
  int32_t activeRec_ = 0;
  // The edit: its record (0 while inserting), the edited image and memo
  // values waiting for Post (by field number). The record as it was stays
  // in the handler's buffer.
  bool editing_ = false, locked_ = false;
  int32_t editRec_ = 0;
  std::vector<uint8_t> editImage_;
  std::map<int, std::string> pendingMemos_;

  // Index files and integrity rules.
  bool askIndexFiles_ = false, nonCompoundIdx_ = false;
  std::string lastIndexError_;
  std::vector<TkmIndexDef> indexDefs_;
  TkmDataSet* master_ = nullptr;
  std::vector<int> masterSubscriptions_;
  TxbTable* detail_ = nullptr;
  std::string masterFields_, detailFields_, detailIndex_, autoKeyField_, zeroPadField_;
  std::vector<std::string> uniqueIndex_;
  int64_t uniqueLookups_ = 0;

  // Find and range.
  TxbFindUi* findUi_ = nullptr;
  SearchState search_;
  bool indexCreate_ = false;
  // The tag for field: by its key expression, else created; false when none can be had.
  bool FindOrCreateFieldTag(const std::string& field, bool quiet);
  bool CreateFieldTag(const std::string& field, bool quiet);
  void SelectSearchTag();
  void ReturnToRemembered();
  // A table whose single-order files were left unattached (the user's
  // setting) may have some chosen now; false when the user declines.
  bool OfferIndexFiles();
  // The byte whose key sorts after every other in the active tag.
  char HighestKeyByte() const;
};

// Memo and general fields of a TxbTable as a stream. Write mode starts
// empty; a modified stream stores its value into the edit buffer on Flush
// (or destruction, where a failure is swallowed).
class THCBlobStream : public TkmBlobStream {
 public:
  THCBlobStream(TxbTable& table, TkmField& field, TkmBlobMode mode);
  ~THCBlobStream() override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  void Flush() override;

 private:
  TxbTable& table_;
  TkmField& field_;
  std::string data_;
  int64_t position_ = 0;
  bool modified_ = false;
};

// A Visual FoxPro free table (no database container). Its memo header block
// is kept as it was opened, and the header is rewritten after open and
// before close unless read-only.
class TxbVfpFreeTable : public TxbTable {
 protected:
  void AfterHandlerOpen() override;
  void BeforeHandlerClose() override;
  std::string Section() const override;

 private:
  std::vector<uint8_t> memoHeader_;
};

}  // namespace kelmora
