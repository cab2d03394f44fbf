/*
 * Builds the two dialogs of an import. TfrmImportFields gives each field of the file a combo box
 * listing "(skip)" and then the table's fields; TfrmImportReport lists the rows the table refused.
 * In the matching dialog, targets_ lines up by index with sources_, so Pairs reads row r as
 * sources_[r] to the combo's text. UpdateInfo recounts after every change and enables Import only
 * when at least one field is matched. The report dialog takes everything from a TkmTransferReport
 * and only displays it.
 */
#include "app/import_dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/named.h"

namespace kelmora {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Always the first entry of each combo box, which is why Pairs treats index 0 as skipped.
QString SkipText() { return QObject::tr("(skip)"); }

// A table of text cells sized to its contents, rows selected whole.
QTableWidget* MakeTable(QWidget* parent, const QStringList& headers) {
  // Read-only by default; the matching dialog turns editing back on for its combo boxes.
  auto* table = new QTableWidget(0, static_cast<int>(headers.size()), parent);
  table->setHorizontalHeaderLabels(headers);
  table->verticalHeader()->setVisible(false);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setAlternatingRowColors(true);
  table->horizontalHeader()->setStretchLastSection(true);
  return table;
}

QSize DialogSize(const QWidget* w, int columns, int lines) {
  const QFontMetrics fm(w->font());
  // Example: with 7-pixel characters and 16-pixel lines, 70 columns by 12 lines give 490 by 192
  // pixels.
  return {fm.averageCharWidth() * columns, fm.height() * lines};
}

}  // namespace

TfrmImportFields::TfrmImportFields(QWidget* parent, const QString& fileName,
                                   const std::vector<std::string>& sourceFields,
                                   const std::vector<std::string>& destinationFields,
                                   const std::vector<TkmFieldPair>& pairs)
    : QDialog(parent), sources_(sourceFields) {
  setObjectName(QStringLiteral("TfrmImportFields"));
  setWindowTitle(tr("Import from %1").arg(fileName));
  auto* layout = new QVBoxLayout(this);
  lblInfo = Named(new QLabel(this), "lblInfo");
  lblInfo->setWordWrap(true);
  layout->addWidget(lblInfo);
  grdFields = Named(MakeTable(this, {tr("Field of the file"), tr("Field of the table")}), "grdFields");
  grdFields->setEditTriggers(QAbstractItemView::AllEditTriggers);
  // The second column holds combo boxes, so rows are neither selected nor edited as text.
  grdFields->setSelectionMode(QAbstractItemView::NoSelection);
  grdFields->setRowCount(static_cast<int>(sourceFields.size()));
  QStringList choices{SkipText()};
  for (const auto& d : destinationFields) choices << Q(d);
  for (size_t r = 0; r < sourceFields.size(); ++r) {
    auto* item = new QTableWidgetItem(Q(sourceFields[r]));
    // The file's field names can be neither selected nor edited.
    item->setFlags(Qt::ItemIsEnabled);
    grdFields->setItem(static_cast<int>(r), 0, item);
    auto* combo = new QComboBox(grdFields);
    combo->addItems(choices);
    combo->setAccessibleName(tr("Field of the table for %1").arg(Q(sourceFields[r])));
    // Each pair naming this source sets the combo, so a later pair wins. A destination not in the
    // list leaves "(skip)", since the box is not editable.
    for (const auto& p : pairs)
      if (p.source == sourceFields[r]) combo->setCurrentText(Q(p.destination));
    // Connected after the preset so it does not trigger updates; UpdateInfo runs once below
    // instead.
    connect(combo, &QComboBox::currentIndexChanged, this, [this] { UpdateInfo(); });
    grdFields->setCellWidget(static_cast<int>(r), 1, combo);
    targets_.push_back(combo);
  }
  grdFields->resizeColumnsToContents();
  grdFields->resizeRowsToContents();
  // The first column is at least 22 average characters wide.
  grdFields->setColumnWidth(0, std::max(grdFields->columnWidth(0), DialogSize(this, 22, 1).width()));
  layout->addWidget(grdFields, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(tr("&Import"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  // Runs after the button box exists, so findChild can reach OK and disable it when nothing
  // matches.
  UpdateInfo();
  // 12 lines plus 2 per field, at most 34: 5 fields give 22 lines, 15 fields give 34.
  resize(DialogSize(this, 70, std::min<int>(12 + static_cast<int>(sourceFields.size()) * 2, 34)));
  if (!targets_.empty()) targets_.front()->setFocus();
}

void TfrmImportFields::UpdateInfo() {
  const int matched = static_cast<int>(Pairs().size());
  lblInfo->setText(tr("Each row of the file becomes a new record of the table. %1 of %2 fields of the file go to "
                      "the field of the table chosen beside them; fields set to %3 are left out.")
                       .arg(matched)
                       .arg(sources_.size())
                       .arg(SkipText()));
  // The dialog has a single button box, so findChild finds it; before it exists the check is
  // skipped.
  if (auto* buttons = findChild<QDialogButtonBox*>()) buttons->button(QDialogButtonBox::Ok)->setEnabled(matched > 0);
}

std::vector<TkmFieldPair> TfrmImportFields::Pairs() const {
  std::vector<TkmFieldPair> pairs;
  // Only boxes moved off "(skip)" give a pair, in the file's field order.
  for (size_t r = 0; r < targets_.size(); ++r)
    if (targets_[r]->currentIndex() > 0) pairs.push_back({sources_[r], targets_[r]->currentText().toStdString()});
  return pairs;
}

void TfrmImportFields::SetTarget(int row, const QString& destination) {
  // at() throws std::out_of_range for a row outside the list; an empty destination selects
  // "(skip)".
  targets_.at(static_cast<size_t>(row))->setCurrentText(destination.isEmpty() ? SkipText() : destination);
}

TfrmImportReport::TfrmImportReport(QWidget* parent, const QString& fileName, const TkmTransferReport& report)
    : QDialog(parent) {
  setObjectName(QStringLiteral("TfrmImportReport"));
  setWindowTitle(QStringLiteral("Transfer Error"));
  auto* layout = new QVBoxLayout(this);
  lblSummary = Named(new QLabel(this), "lblSummary");
  lblSummary->setWordWrap(true);
  lblSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QString summary = tr("%1: %2 rows read, %3 imported.").arg(fileName).arg(report.rowsRead).arg(report.rowsPosted);
  const std::string refused = report.RefusedText();
  // Only the first CRLF-ended line of the refused text goes into the summary; the rows themselves
  // are in the table below.
  if (!refused.empty()) summary += QStringLiteral("\n") + Q(refused.substr(0, refused.find("\r\n")));
  // How the transfer ended is added unless it completed.
  if (report.end != TkmTransferEnd::kCompleted) summary += QStringLiteral("\n") + Q(report.EndText());
  lblSummary->setText(summary);
  layout->addWidget(lblSummary);
  grdRefused = Named(MakeTable(this, {tr("Row"), tr("Field"), tr("Reason")}), "grdRefused");
  grdRefused->setRowCount(static_cast<int>(report.refused.size()));
  for (size_t r = 0; r < report.refused.size(); ++r) {
    const TkmRefusedRow& row = report.refused[r];
    auto* number = new QTableWidgetItem(QString::number(row.sourceRow));
    number->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grdRefused->setItem(static_cast<int>(r), 0, number);
    grdRefused->setItem(static_cast<int>(r), 1, new QTableWidgetItem(Q(row.field)));
    grdRefused->setItem(static_cast<int>(r), 2, new QTableWidgetItem(Q(row.reason)));
  }
  grdRefused->resizeColumnsToContents();
  layout->addWidget(grdRefused, 1);
  // When more rows were refused than are listed, say 250 against 100, a note says that only the
  // first 100 are shown.
  if (report.rowsRefused > static_cast<int64_t>(report.refused.size())) {
    auto* more = new QLabel(tr("The first %1 refused rows are listed.").arg(report.refused.size()), this);
    layout->addWidget(more);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // Close emits rejected, so this dialog always ends rejected.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  resize(DialogSize(this, 90, 22));
}

}  // namespace kelmora
