/*
 * Lists every language driver entry and selects the one the table's handler reports, read once
 * into current_ when the dialog is built. Change runs from the button or a double click. It writes
 * the chosen driver through the handler, then closes with accept when a different byte was
 * written. It closes with reject when the same byte was chosen or the write threw; a failed write
 * also shows an error message first.
 */
#include "app/code_page_dialog.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/message_box.h"
#include "app/named.h"
#include "app/qt_texts.h"
#include "dataset/xb_table.h"
#include "engine/handler/fox.h"
#include "tools/language_drivers.h"

namespace kelmora {

TfmCodePage::TfmCodePage(TxbTable& table, bool viewOnly, QWidget* parent)
    : QDialog(parent), table_(table), current_(table.Handler()->LanguageDriver()) {
  setObjectName(QStringLiteral("TfmCodePage"));
  setWindowTitle(AppQText("kmCodePageCaption", "Code pages of FoxPro/dBase DBF"));
  lstCodePages = Named(new QListWidget(this), "lstCodePages");
  for (const TxbLanguageDriverEntry& entry : LanguageDriverEntries())
    lstCodePages->addItem(QString::fromLatin1(entry.text));
  // LanguageDriverEntryOf gives the row of the recorded byte; rows are added in the order of
  // LanguageDriverEntries(), which Change relies on when it indexes that list by row.
  lstCodePages->setCurrentRow(LanguageDriverEntryOf(current_));
  btnChange = Named(new QPushButton(AppQText("kmCodePageChange", "&Change"), this), "btnChange");
  btnClose = Named(new QPushButton(AppQText("kmCodePageClose", "C&lose"), this), "btnClose");
  btnChange->setDefault(true);
  btnChange->setEnabled(!viewOnly);
  btnClose->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnChange);
  buttons->addWidget(btnClose);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lstCodePages, 1);
  layout->addLayout(buttons);

  connect(btnChange, &QPushButton::clicked, this, [this] { Change(); });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  // A double click bypasses the button, so Change itself checks whether the button is enabled.
  connect(lstCodePages, &QListWidget::itemDoubleClicked, this, [this] { Change(); });

  const QFontMetrics metrics = fontMetrics();
  resize(std::max(56 * metrics.averageCharWidth(), 420), std::max(24 * metrics.height(), 380));
  // Once laid out, the table's entry is shown in the middle of the list.
  QTimer::singleShot(0, lstCodePages, [this] {
    lstCodePages->scrollToItem(lstCodePages->currentItem(), QAbstractItemView::PositionAtCenter);
  });
}

bool TfmCodePage::Change() {
  // Keeps a view-only dialog from writing through the double-click path.
  if (!btnChange->isEnabled()) return false;
  const int row = lstCodePages->currentRow();
  if (row < 0) return false;
  const uint8_t chosen = LanguageDriverEntries()[static_cast<size_t>(row)].driver;
  // Nothing would change, so the dialog closes with Cancel instead of writing the same byte.
  if (chosen == current_) {
    reject();
    return false;
  }
  try {
    table_.Handler()->SetLanguageDriver(chosen);
  } catch (const std::exception& e) {
    Messages().Error(AppQText("kmCodePageError", "DBF Code Page error:") + QLatin1Char('\n') +
                     QString::fromStdString(e.what()));
    // After a failed write the dialog closes with Cancel; only a successful write ends in accept.
    reject();
    return false;
  }
  accept();
  return true;
}

}  // namespace kelmora
