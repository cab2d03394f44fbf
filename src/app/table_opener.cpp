/*
 * Turns a file path into an open table, or into a result that explains why it was not opened. Open
 * classifies the file name through the extension table. It rejects missing files and unrecognised
 * kinds, names kinds it cannot open yet, and hands DBF tables to OpenDbf. OpenDbf offers to settle
 * an interrupted rewrite's leftovers, and decides read-only and exclusive access. It then retries
 * the open for as long as the password asker supplies new passwords. Every failure ends in the
 * returned TkmOpenResult rather than an exception escaping, with cancelled, error, warning and
 * status telling the caller what to show.
 */
#include "app/table_opener.h"

#include <unistd.h>

#include <algorithm>

#include <QApplication>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>

#include "app/core/app_texts.h"
#include "app/message_box.h"
#include "app/qt_texts.h"
#include "dataset/xb_table.h"
#include "engine/file/errors.h"
#include "tools/leftovers.h"

namespace kelmora {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The path is passed in the file system's encoding so that the OS checks write permission on the
// same bytes it would open.
bool Writable(const QString& path) { return ::access(QFile::encodeName(path).constData(), W_OK) == 0; }

// Only std::exception is caught, so that a cleanup close cannot replace the error already being
// reported.
void CloseQuietly(TxbTable& table) {
  try {
    table.Close();
  } catch (const std::exception&) {
    // The open's own error is the one to report.
  }
}

// What an interrupted rewrite left beside the table is put in order only
// when the user agrees: the open would otherwise finish or delete it
// unseen. False when the user would rather leave it (the table is not
// opened then); status tells what was done.
bool SettleLeftovers(const QString& path, QString& status) {
  const std::string file = QFile::encodeName(path).toStdString();
  std::vector<TxbLeftover> found;
  try {
    // If leftovers cannot even be listed, the open goes ahead and reports its own error.
    found = FindLeftovers(file);
  } catch (const std::exception&) {
    return true;  // nothing readable to offer; the open reports what matters
  }
  // The user is only asked when at least one leftover needs work; harmless ones open without a
  // prompt.
  if (std::none_of(found.begin(), found.end(), [](const TxbLeftover& l) { return LeftoverNeedsWork(l); })) return true;
  QString list;
  for (const TxbLeftover& l : found) list += QStringLiteral("- ") + Q(DescribeLeftoverPlan(l)) + QLatin1Char('\n');
  const QString question =
      AppQText("kmLeftoversFound", "An interrupted rewrite left work beside %1:").arg(path) + QLatin1Char('\n') + list +
      QLatin1Char('\n') +
      AppQText("kmLeftoversQuestion",
               "Put it in order as listed and open the table? No leaves every file as it is and does not open it.");
  if (!Messages().Confirm(question)) return false;
  // This runs only after the user confirms; the status line then tells that the work was done.
  ResolveLeftovers(file);
  status = AppQText("kmLeftoversDone", "The work of an interrupted rewrite was put in order");
  return true;
}

}  // namespace

// kNone, and any value without a case, yields an empty string.
QString OpenerKindName(TkmOpener opener) {
  switch (opener) {
    case TkmOpener::kDbf: return AppQText("kmKindDbf", "DBF table");
    case TkmOpener::kBdeAliases: return AppQText("kmKindBdeAliases", "Paradox alias list");
    case TkmOpener::kBdeTable: return AppQText("kmKindBdeTable", "Paradox table");
    case TkmOpener::kVfpContainer: return AppQText("kmKindVfpContainer", "FoxPro database container");
    case TkmOpener::kAdoDatabase: return AppQText("kmKindAdoDatabase", "Database connection");
    case TkmOpener::kJet: return AppQText("kmKindJet", "Access database");
    case TkmOpener::kJetSpreadsheet: return AppQText("kmKindJetSpreadsheet", "Spreadsheet");
    case TkmOpener::kJetText: return AppQText("kmKindJetText", "CSV or TAB text table");
    case TkmOpener::kJetHtml: return AppQText("kmKindJetHtml", "HTML table");
    case TkmOpener::kClientDataSet: return AppQText("kmKindClientDataSet", "Client data set");
    case TkmOpener::kXml: return AppQText("kmKindXml", "XML file");
    case TkmOpener::kNone: break;
  }
  return {};
}

QString ReadOnlyReason(const QString& path) {
  const QFileInfo info(path);
  // The file is checked before its folder, so a read-only file in a read-only folder is reported
  // as the file.
  if (!Writable(info.absoluteFilePath())) return AppQText("kmReadOnlyFile", "the file is read-only");
  // Index and memo upkeep, lock files and packing need the folder too.
  if (!Writable(info.absolutePath())) return AppQText("kmReadOnlyFolder", "the folder is read-only");
  return {};
}

std::optional<QString> AskPasswordDialog(const QString& file, const QString& message) {
  bool ok = false;
  QString label = message.isEmpty() ? AppQText("kmPasswordFor", "Password for the encrypted table:") : message;
  label += QLatin1Char('\n') + file;
  const QString password = QInputDialog::getText(QApplication::activeWindow(), AppQText("kmPasswordCaption", "Password"),
                                                 label, QLineEdit::Password, QString(), &ok);
  // A cancel gives nullopt. An OK with empty text gives an empty string, which OpenDbf also treats
  // as a cancel.
  if (!ok) return std::nullopt;
  return password;
}

TkmOpenResult TkmTableOpener::Open(TxbTable& table, const QString& path, const TkmOpenOptions& options) const {
  TkmOpenResult result;
  const QFileInfo info(path);
  // The kind is set before the existence check, so even a "does not exist" result says what the
  // file was taken for.
  result.kind = extensions_.Classify(QFile::encodeName(info.fileName()).toStdString());
  if (!info.isFile()) {
    result.error = AppQText("kmOpenError", "Unable to open the table:") + QLatin1Char('\n') + info.absoluteFilePath() +
                   QLatin1Char('\n') + AppQText("kmFileNotFound", "The file does not exist.");
    return result;
  }
  // A table is treated as DBF either through its opener or through the extra-DBF node kind.
  const bool dbf = result.kind.opener == TkmOpener::kDbf || result.kind.kind == TNodeKind::kExtraDbf;
  // OpenDbf builds its own result, so the lambda copies the classified kind into it before
  // returning.
  if (dbf) return [&] {
    TkmOpenResult dbfResult = OpenDbf(table, info.absoluteFilePath(), options);
    dbfResult.kind = result.kind;
    return dbfResult;
  }();
  if (!result.kind.known() || result.kind.opener == TkmOpener::kNone) {
    result.error = AppQText("kmCannotRecognize", kCannotRecognize) + QLatin1Char('\n') + info.absoluteFilePath();
    return result;
  }
  // Sources reached through other data-access layers are listed in the tree
  // with their kinds; opening them comes later, and until then the user
  // learns which kind the file was taken for.
  result.error = AppQText("kmKindNotAvailable", "This kind of source is not available yet: %s")
                     .replace(QStringLiteral("%s"), OpenerKindName(result.kind.opener)) +
                 QLatin1Char('\n') + info.absoluteFilePath();
  return result;
}

TkmOpenResult TkmTableOpener::OpenDbf(TxbTable& table, const QString& path, const TkmOpenOptions& options) const {
  TkmOpenResult result;
  const QFileInfo info(path);
  // Closing first and clearing the index list and order means no index of the previous table is
  // applied to this one.
  CloseQuietly(table);
  // Each table brings its own index files and order, none of the last one's.
  table.SetIndexFiles({});
  table.SetIndexName("");
  QString settled;
  // Leftovers are settled before the table's files are touched, because declining must leave them
  // exactly as they are.
  if (!SettleLeftovers(path, settled)) {
    result.cancelled = true;
    result.status = AppQText("kmLeftoversLeft", "Not opened: the work of an interrupted rewrite was left as it is");
    return result;
  }
  // The writability check runs only when read-only was not asked for. forcedReadOnly is therefore
  // set only when the file system, not the user, imposes it.
  const QString reason = options.readOnly ? QString() : ReadOnlyReason(path);
  result.forcedReadOnly = !reason.isEmpty();
  QString password;
  // The loop repeats only after a new password has been obtained. Every pass sets all properties
  // again because the failed attempt closed the table.
  for (;;) {
    try {
      // The folder is given with a trailing slash; the table name holds only the file name.
      table.SetDatabaseName(QFile::encodeName(info.absolutePath()).toStdString() + "/");
      table.SetTableName(QFile::encodeName(info.fileName()).toStdString());
      table.SetReadOnly(options.readOnly || result.forcedReadOnly);
      // Exclusive access is requested only when the table will be written.
      table.SetExclusive(options.exclusive && !options.readOnly && !result.forcedReadOnly);
      table.SetPassword(password.toStdString());
      table.SetUi(ui_);
      // Index files can only be asked for when there is a UI to ask through.
      table.SetAskIndexFiles(options.askIndexFiles && ui_ != nullptr);
      table.SetNonCompoundIdx(options.nonCompoundIdx);
      table.Open();
      break;
    } catch (const ExbTableEncryption& e) {
      CloseQuietly(table);
      // No password yet, or a wrong one: ask (again), saying what was wrong.
      const bool wanted = e.code() == err::kNoPassword || e.code() == err::kInvalidPassword;
      if (!wanted || !askPassword_) {
        result.error = AppQText("kmOpenError", "Unable to open the table:") + QLatin1Char('\n') + path +
                       QLatin1Char('\n') + Q(e.what());
        return result;
      }
      // The first prompt gets an empty message, so the dialog shows its default label. After a
      // wrong password it shows the engine's explanation.
      const std::optional<QString> given = askPassword_(path, e.code() == err::kInvalidPassword ? Q(e.what()) : QString());
      if (!given || given->isEmpty()) {
        result.cancelled = true;
        return result;
      }
      password = *given;
    } catch (const ExbAbort&) {
      CloseQuietly(table);
      result.cancelled = true;
      return result;
    } catch (const std::exception& e) {
      CloseQuietly(table);
      QString message = AppQText("kmOpenError", "Unable to open the table:") + QLatin1Char('\n') + path +
                        QLatin1Char('\n') + Q(e.what());
      // A sharing violation gets an extra hint that another program holds the table exclusively.
      const auto* engine = dynamic_cast<const ExbEngineError*>(&e);
      if (engine != nullptr && engine->code() == err::kSharingViolation) {
        message += QLatin1Char('\n') +
                   AppQText("kmHeldExclusively", "Another program holds this table exclusively; close it there first.");
      }
      result.error = message;
      return result;
    }
  }
  result.opened = true;
  // The table stays open even if an index failed; the failure is passed back as a warning.
  if (!table.LastIndexError().empty()) result.warning = path + QLatin1Char('\n') + Q(table.LastIndexError());
  // Only one status line is chosen. Forced read-only comes first, then any other refusal to
  // modify, then the leftovers message. So a settled table that is forced read-only reports only
  // the read-only reason.
  if (result.forcedReadOnly) {
    result.status = AppQText("kmOpenedReadOnly", "Opened read-only: %s").replace(QStringLiteral("%s"), reason);
  } else if (!table.CanModify()) {
    result.status = AppQText("kmOpenedReadOnlyAsked", "Opened read-only");
  } else if (!settled.isEmpty()) {
    result.status = settled;
  }
  return result;
}

}  // namespace kelmora
