/*
 * Turns the import items into menu actions and runs one import from a file into the open data set.
 * ImportClick checks the destination and item, asks for a file, lets the hooks settle a pending
 * edit and reset the status, then runs RunImport under RunWithProgress. The field-matching dialog
 * is shown from the beforeTransfer callback, which RunImport calls with the opened source. The
 * result kept in last_ drives the status line, the error box, the refused-rows report and the
 * Imported signal. When set, chooseFile, answerFields and answerReport replace each modal dialog.
 */
#include "app/import_commands.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>

#include "app/import_dialogs.h"
#include "app/message_box.h"
#include "app/named.h"
#include "app/progress.h"
#include "dataset/data_set.h"

namespace kelmora {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// "CSV Text Files (*.csv)" and "*.CSV;*.HTML" as a Qt filter that matches either case.
QString QtFilter(TkmImportKind kind) {
  QString title = Q(ImportFilterText(kind));
  QStringList patterns;
  for (const QString& p : Q(ImportPattern(kind)).split(QLatin1Char(';'))) patterns << p.toLower() << p.toUpper();
  title = title.left(title.indexOf(QLatin1Char('('))).trimmed();
  // Example: title "CSV Text Files (*.csv)" is cut before "(" to "CSV Text Files", and
  // "*.CSV;*.HTML" becomes "*.csv *.CSV *.html *.HTML", giving "CSV Text Files (*.csv *.CSV *.html
  // *.HTML);;All files (*)". A title without "(" is kept whole.
  return QStringLiteral("%1 (%2);;%3 (*)").arg(title, patterns.join(QLatin1Char(' ')), QObject::tr("All files"));
}

}  // namespace

TkmImportCommands::TkmImportCommands(QWidget* window, Hooks hooks)
    : QObject(window), window_(window), hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("ImportCommands"));
}

QMenu* TkmImportCommands::BuildMenu(QMenu* parent) {
  QMenu* menu = Named(parent->addMenu(tr("&Import")), "mnuImport");
  QMenu* xml = nullptr;
  for (const TkmImportItem& item : ImportItems()) {
    QMenu* into = menu;
    // Items of the XML group share one submenu, created when the first of them comes.
    if (item.xmlGroup) {
      if (!xml) xml = Named(menu->addMenu(tr("&XML-File")), "mnuImportXml");
      into = xml;
    }
    // The sources that need another database engine come after a line.
    if (!item.available && into == menu && menu->actions().last() && !menu->actions().last()->isSeparator())
      menu->addSeparator();
    // Mnemonics on the first letter of the file kinds that import now.
    QString caption = Q(item.caption);
    // Only available items get the "&" before their first letter.
    if (item.available) caption.prepend(QLatin1Char('&'));
    QAction* a = Named(into->addAction(caption), item.name);
    a->setStatusTip(item.available ? tr("Append the rows of a %1 to the open table").arg(Q(item.caption))
                                   : Q(NotAvailableText(item.kind)));
    const TkmImportKind kind = item.kind;
    // kind is captured by value, so each action keeps its own.
    connect(a, &QAction::triggered, this, [this, kind] { ImportClick(kind); });
  }
  // Only an open table can take rows.
  connect(menu, &QMenu::aboutToShow, this, [this, menu] {
    TkmDataSet* d = hooks_.destination ? hooks_.destination() : nullptr;
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) a->setEnabled(d && d->Active());
  });
  return menu;
}

void TkmImportCommands::ImportClick(TkmImportKind kind, QString file) {
  TkmDataSet* destination = hooks_.destination ? hooks_.destination() : nullptr;
  // Also reached from outside the menu, so the checks are repeated here.
  if (!destination || !destination->Active()) return;
  const TkmImportItem* item = FindImportItem(kind);
  if (!item) return;
  if (!item->available) {
    Messages().Information(Q(NotAvailableText(kind)));
    return;
  }
  if (file.isEmpty()) {
    const QString title = tr("Import from");
    const QString folder = hooks_.startFolder ? hooks_.startFolder() : QString();
    file = chooseFile ? chooseFile(title, folder, QtFilter(kind))
                      : QFileDialog::getOpenFileName(window_, title, folder, QtFilter(kind));
    if (file.isEmpty()) return;
  }
  // A refused settle leaves status and last error untouched.
  if (hooks_.settlePendingEdit && !hooks_.settlePendingEdit()) return;
  if (hooks_.lastError) hooks_.lastError({});
  if (hooks_.status) hooks_.status(tr("Wait..."));

  const QString shown = QFileInfo(file).fileName();
  // Returns false when the user cancels or leaves every field at skip.
  auto beforeTransfer = [&](TkmDataSet& source, TkmTransferOptions& options) {
    TfrmImportFields dialog(window_, shown, SourceFieldNames(source), SourceFieldNames(*destination),
                            MatchFields(source, *destination));
    // The file is read under the wait cursor; the choice is the user's, with the usual one.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    const bool ok = answerFields ? answerFields(dialog) : dialog.exec() == QDialog::Accepted;
    QApplication::restoreOverrideCursor();
    if (!ok) return false;
    options.pairs = dialog.Pairs();
    return !options.pairs.empty();
  };
  RunWithProgress(window_, tr("Importing %1").arg(shown), [&](const TkmProgress& progress) {
    TkmTransferOptions options;
    options.progress = progress;
    last_ = RunImport(kind, file.toStdString(), *destination, options, beforeTransfer);
  });

  const QString status = Q(last_.StatusText(file.toStdString()));
  if (hooks_.status) hooks_.status(status);
  // An error goes to the status line, the last-error hook and a box; without one, the status text
  // is boxed only when completionBox says so.
  if (!last_.error.empty()) {
    if (hooks_.lastError) hooks_.lastError(Q(last_.error));
    Messages().Error(Q(last_.error));
  } else if (hooks_.completionBox && hooks_.completionBox()) {
    Messages().Information(status);
  }
  const TkmTransferReport& r = last_.report;
  // The report is shown for any refused row, even after an error.
  if (r.rowsRefused > 0 || r.end == TkmTransferEnd::kAllRefused) {
    TfrmImportReport report(window_, shown, r);
    if (answerReport) answerReport(report);
    else report.exec();
  }
  // Imported is emitted only when rows were taken.
  if (last_.rows > 0) emit Imported(last_.rows);
}

}  // namespace kelmora
