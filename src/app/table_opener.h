#pragma once
// The one path by which a file becomes the open source, whoever asks (the
// tree, File > Open, a dropped file, the start file): the file's kind by
// the extension table, then its opener. DBF tables open here with their
// password, index files and access flags; every other kind of source is
// recognised and named, and said to be not available yet.

#include <QString>
#include <functional>
#include <optional>

#include "app/core/source_kinds.h"

namespace kelmora {

class TxbTable;
class TxbTableUi;

// How tables are to be opened (the Options menu).
struct TkmOpenOptions {
  bool readOnly = false;
  bool exclusive = false;
  // Asking for index files to attach is enabled while the window is shown.
  bool askIndexFiles = false;
  bool nonCompoundIdx = false;  // DbfNonCompoundIdx
};

struct TkmOpenResult {
  bool opened = false;
  bool cancelled = false;     // the user declined (password prompt): nothing to report
  TkmFileKind kind;           // what the file was taken for
  bool forcedReadOnly = false;  // the file or its folder cannot be written
  QString error;              // the whole message to show when not opened
  QString warning;            // an index that failed while the table opened
  QString status;             // a line for the status bar
};

class TkmTableOpener {
 public:
  // file: the table; again: an earlier password was wrong and message says
  // why. Returns the password, or nullopt when the user cancels.
  using PasswordAsker = std::function<std::optional<QString>(const QString& file, const QString& message)>;

  explicit TkmTableOpener(const TkmExtensionTable& extensions) : extensions_(extensions) {}
  void SetPasswordAsker(PasswordAsker asker) { askPassword_ = std::move(asker); }
  void SetTableUi(TxbTableUi* ui) { ui_ = ui; }

  // Opens path into table (closed first). Never throws.
  TkmOpenResult Open(TxbTable& table, const QString& path, const TkmOpenOptions& options) const;

  const TkmExtensionTable& Extensions() const { return extensions_; }

 private:
  TkmOpenResult OpenDbf(TxbTable& table, const QString& path, const TkmOpenOptions& options) const;

  const TkmExtensionTable& extensions_;
  PasswordAsker askPassword_;
  TxbTableUi* ui_ = nullptr;
};

// What the program calls a source opened by opener ("Paradox table",
// "CSV or TAB text table", ...).
QString OpenerKindName(TkmOpener opener);

// Why a table must open read-only although it was not asked for: the file
// or its folder cannot be written. Empty when both can.
QString ReadOnlyReason(const QString& path);

// The password prompt of the running program (a password-mode input line).
std::optional<QString> AskPasswordDialog(const QString& file, const QString& message);

}  // namespace kelmora
