// The Export menu of the main window.
#include "app/export_menu.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>
#include <map>

#include "app/core/export_flow.h"
#include "app/form_texts.h"
#include "app/keys_menu.h"
#include "app/message_box.h"
#include "app/named.h"
#include "app/progress.h"
#include "app/qt_texts.h"
#include "dataset/xb_table.h"
#include "settings/km_ini_file.h"

namespace kelmora {

namespace {
// Conversions between std::string and QString, used at every border between the core texts and Qt.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }
// Keys for the kinds used most; the tables of other programs have none.
QString Mnemonic(const char* caption) {
  static const std::map<std::string, const char*> kKeys = {{"CSV-File", "&CSV-File"}, {"TAB-File", "T&AB-File"},
                                                            {"HTM-File", "&HTM-File"}, {"Simple", "&Simple"},
                                                            {"CDS XML", "&CDS XML"},   {"ADO XML", "&ADO XML"}};
  const auto it = kKeys.find(caption);
  return QString::fromLatin1(it == kKeys.end() ? caption : it->second);
}

// The message is expanded first, and then every "%s" in it is replaced by arg.
QString Format(const char* key, const QString& arg) {
  return ExpandMessageText(Q(ExportText(key))).replace(QLatin1String("%s"), arg);
}
}  // namespace

TkmExportMenu::TkmExportMenu(QWidget* window, TxbTable& table, TkmIniFile* settings, Hooks hooks)
    : QObject(window), window_(window), table_(table), settings_(settings), hooks_(std::move(hooks)) {
  // Hooks left empty get defaults here, so the rest of the class calls askFile and openFile
  // without checking them; selection, status and created stay optional and are checked at each
  // use.
  if (!hooks_.askFile) {
    hooks_.askFile = [this](const QString& title, const QString& filter, const QString& folder, const QString& proposed,
                            bool existing) {
      // The question about an existing file is the program's own (replace or append).
      const QString start = proposed.isEmpty() ? folder : folder + QLatin1Char('/') + proposed;
      // existing selects the open dialog, for a file that must already exist; otherwise the save
      // dialog is used, starting at the proposed name inside the folder.
      return existing ? QFileDialog::getOpenFileName(window_, title, start, filter)
                      : QFileDialog::getSaveFileName(window_, title, start, filter, nullptr,
                                                     QFileDialog::DontConfirmOverwrite);
    };
  }
  // The default viewer hands the file to the desktop as a local file URL.
  if (!hooks_.openFile) hooks_.openFile = [](const QString& f) { QDesktopServices::openUrl(QUrl::fromLocalFile(f)); };
}

QMenu* TkmExportMenu::Build(QMenuBar* bar) {
  QMenu* menu = Named(bar->addMenu(QStringLiteral("&Export")), "mnuExport");
  KeepCaption(menu);
  // The XML submenu is created when its first item (tags 31 to 33) comes up, so it sits at that
  // item's place in the list.
  QMenu* xml = nullptr;
  auto add = [&](QMenu* m, const TkmExportItem& item) {
    QAction* a = Named(m->addAction(Mnemonic(item.caption)), item.name);
    KeepCaption(a);
    const int tag = item.tag;
    // The tag is copied into the lambda, so each action exports its own kind.
    connect(a, &QAction::triggered, this, [this, tag] { mnuExportClick(tag); });
  };
  for (const TkmExportItem& item : ExportItems()) {
    if (item.tag >= 31 && item.tag <= 33) {
      if (xml == nullptr) {
        xml = Named(menu->addMenu(QStringLiteral("&XML-File")), "mnuExportXML");
        KeepCaption(xml);
      }
      add(xml, item);
      continue;
    }
    // The TXT and XLS entries and a separator go in just before the item with tag 4. They are not
    // export items, and XLS only reports that it is unavailable.
    if (item.tag == 4) {
      // The text layouts above, the tables of other programs below.
      QAction* txt = Named(menu->addAction(QStringLiteral("&TXT-File")), "mnuExportTXT");
      KeepCaption(txt);
      connect(txt, &QAction::triggered, this, [this] { mnuExportTXTClick(); });
      QAction* xls = Named(menu->addAction(QStringLiteral("X&LS-File")), "mnuExportXLS");
      KeepCaption(xls);
      connect(xls, &QAction::triggered, this, [] { ReportNotAvailable(); });
      menu->addSeparator();
    }
    add(menu, item);
  }
  return menu;
}

bool TkmExportMenu::CheckOpen() {
  // Both export paths stop here with a message when no table is open or the table holds no
  // records; the callers then return -3.
  if (table_.Active() && !table_.IsEmpty()) return true;
  Messages().Information(Q(ExportText("kmDatabaseEmpty")));
  return false;
}

QString TkmExportMenu::SourceFile() const { return Q(table_.FullPath()); }

int64_t TkmExportMenu::mnuExportClick(int tag) {
  const TkmExportItem* item = FindExportItem(tag);
  // Unknown tags and items marked unavailable return -1 without asking for a file.
  if (item == nullptr || !item->available) {
    ReportNotAvailable();
    return -1;
  }
  if (!CheckOpen()) return -3;
  lastError_.clear();
  const int index = ExportIndex(tag);
  const QString folder = QFileInfo(SourceFile()).absolutePath();
  QString proposed;
  // If no name can be proposed, the proposal stays empty and the dialog starts in the table's
  // folder.
  try {
    proposed = Q(ProposedExportName(S(QFileInfo(SourceFile()).fileName()), tag));
  } catch (const std::exception&) {
  }
  const QString chosen = hooks_.askFile(Q(ExportDialogTitle(index)), Q(ExportDialogFilter(index)), folder, proposed,
                                        tag < 0);
  if (chosen.isEmpty()) return -3;
  // Created under its final (lower-case) name: nothing is renamed afterwards.
  const std::string pattern = ExportPattern(index);
  // The pattern without its first character becomes the default extension; a pattern of one
  // character or none adds no extension.
  std::string file = FinalExportFile(WithDefaultExtension(S(chosen), pattern.size() > 1 ? pattern.substr(1) : ""));
  bool append = false;
  // Exporting over the open table itself is refused. For an existing file, Yes replaces it, No
  // appends to it and Cancel stops with -3.
  switch (ClassifyExportTarget(file, table_.FullPath())) {
    case TkmExportTarget::kNew: break;
    case TkmExportTarget::kItself: Messages().Warning(Q(ExportText("kmCannotReplaceItself"))); return -3;
    case TkmExportTarget::kAskOverwrite:
      switch (Messages().AskYesNoCancel(Format("kmOverwriteFile", Q(file)))) {
        case TkmAnswer::kYes: break;  // the exporter replaces the file
        case TkmAnswer::kNo: append = true; break;
        case TkmAnswer::kCancel: return -3;
      }
      break;
  }
  TExportRequest rq = ExportRequestFor(tag, file, ExportSettingsFrom(*settings_));
  rq.append = append;
  if (hooks_.selection) rq.selectedRows = hooks_.selection();
  TExportResult result;
  // rows stays -2 unless the exporter returns, so an export that throws reports -2.
  int64_t rows = -2;
  try {
    RunWithProgress(window_, AppQText("kmExporting", "Exporting to %1").arg(QFileInfo(Q(file)).fileName()),
                    [&](const TkmProgress& progress) {
                      rq.progress = progress;
                      result = ExportDataSet(&table_, rq);
                    });
    rows = result.rows;
  } catch (const std::exception& e) {
    QString text = Q(e.what());
    // Messages that already start with "Exporting Error:" are kept as they are; others are wrapped
    // in the kmExportingError text.
    if (!text.startsWith(QStringLiteral("Exporting Error:"))) text = Format("kmExportingError", text);
    lastError_ = text;
  }
  // The completion text is built even after an error, from rows, and goes to the status line in
  // every case.
  QString done = Q(ExportCompletionText(rows, file));
  if (result.cancelled) done += QLatin1Char(' ') + Q(CancelledText(result.rows));
  if (hooks_.status) hooks_.status(done);
  // An error always shows an error box. Without one, a box is shown only for a cancelled export or
  // when the MessageBox setting is on.
  if (!lastError_.isEmpty()) Messages().Error(lastError_);
  else if (result.cancelled || (settings_ != nullptr && settings_->ReadFlag("MessageBox"))) Messages().Information(done);
  // created hears only of files that were newly written with at least one row and no error.
  if (lastError_.isEmpty() && !append && rows > 0 && hooks_.created) hooks_.created(Q(file));
  return rows;
}

int64_t TkmExportMenu::mnuExportTXTClick() {
  if (!CheckOpen()) return -3;
  lastError_.clear();
  const QFileInfo source(SourceFile());
  std::string stem;
  try {
    // A table name that cannot be made into a file name stops with an error and -2 before any file
    // is touched.
    stem = MakeSafeFileName(S(source.fileName()));
  } catch (const std::exception& e) {
    Messages().Error(Q(e.what()));
    return -2;
  }
  // The text file always goes beside the table, named after it with ".txt", and no dialog is
  // shown.
  const std::string file = FinalExportFile(S(source.absolutePath()) + "/" + stem + ".txt");
  // Any target that is not new, the table itself included, needs a confirmation; declining returns
  // -3.
  if (ClassifyExportTarget(file, table_.FullPath()) != TkmExportTarget::kNew &&
      !Messages().Confirm(Format("kmOverwriteFile", Q(file))))
    return -3;
  TExportRequest rq;
  rq.format = TExportFormat::kText;
  rq.fileName = file;
  rq.settings = ExportSettingsFrom(*settings_);
  if (hooks_.selection) rq.selectedRows = hooks_.selection();
  TExportResult result;
  try {
    RunWithProgress(window_, AppQText("kmExporting", "Exporting to %1").arg(QFileInfo(Q(file)).fileName()),
                    [&](const TkmProgress& progress) {
                      rq.progress = progress;
                      result = ExportDataSet(&table_, rq);
                    });
  } catch (const std::exception& e) {
    // Errors here are shown at once and return -2, before any status text is written.
    lastError_ = Q(e.what());
    Messages().Error(lastError_);
    return -2;
  }
  if (hooks_.status) hooks_.status(Q(ExportCompletionText(result.rows, file)));
  // The viewer is opened after every run that does not throw, cancelled ones included.
  hooks_.openFile(Q(file));
  return result.rows;
}

}  // namespace kelmora
