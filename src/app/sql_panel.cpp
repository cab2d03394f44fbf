/*
 * Builds the SQL panel: a column of four tool buttons beside a splitter that holds the SQL editor
 * and a hidden pair of panes for a field's image and memo text, which go to TkmBlobPanes. Loading
 * and saving go through file dialogs opened in folder_ with the SQL filter. The select and update
 * buttons start disabled and get no handler here. HasUnsavedText reads the editor's modified flag,
 * which a save clears, so the owner can ask before text is lost.
 */
#include "app/sql_panel.h"

#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/blob_panes.h"
#include "app/icons.h"
#include "app/message_box.h"
#include "app/named.h"
#include "app/qt_texts.h"
#include "dataset/xb_table.h"

namespace kelmora {
namespace {

// Lists both letter cases, so files named in upper or lower case match on case-sensitive file
// systems.
const QString kSqlFilter = QStringLiteral("SQL files (*.sql *.SQL);;Text files (*.txt *.TXT);;All files (*)");

}  // namespace

TkmSqlPanel::TkmSqlPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SqlPanel"));
  setMinimumHeight(104);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(2);

  auto* buttons = Named(new QWidget(this), "BtnsPanel");
  auto* column = new QVBoxLayout(buttons);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(1);
  struct Button {
    const char* name;
    const char* icon;
    const char* key;
    const char* hint;
    const char* keys;
  };
  // Each entry gives the object name, the theme icon, the text key with its default hint, and the
  // shortcut in portable form.
  static const Button kButtons[4] = {
      {"sbSqlLoad", "document-open", "kmSqlLoadHint", "Load SQL text", "Shift+Ctrl+L"},
      {"sbSqlSelect", "media-playback-start", "kmSqlSelectHint", "Run the SELECT statement", "Shift+Ctrl+R"},
      {"sbSqlUpdate", "system-run", "kmSqlUpdateHint", "Run the SQL statement", "Shift+Ctrl+U"},
      {"sbSqlSave", "document-save", "kmSqlSaveHint", "Save SQL text", "Shift+Ctrl+S"},
  };
  QToolButton* made[4];
  for (int i = 0; i < 4; ++i) {
    auto* button = Named(new QToolButton(buttons), kButtons[i].name);
    button->setIcon(KmIcon(kButtons[i].icon));
    button->setAutoRaise(true);
    const QKeySequence keys(QString::fromLatin1(kButtons[i].keys));
    const QString hint = AppQText(kButtons[i].key, kButtons[i].hint);
    // Example: in the untranslated case the load button's tip reads "Load SQL text
    // (Shift+Ctrl+L)", with the keys written the platform's way.
    button->setToolTip(hint + QStringLiteral(" (") + keys.toString(QKeySequence::NativeText) + QLatin1Char(')'));
    button->setStatusTip(hint);
    button->setShortcut(keys);
    column->addWidget(button);
    made[i] = button;
  }
  column->addStretch(1);
  // Run SELECT and Run statement start disabled; only load and save are connected here.
  made[1]->setEnabled(false);
  made[2]->setEnabled(false);
  connect(made[0], &QToolButton::clicked, this, [this] { LoadText(); });
  connect(made[3], &QToolButton::clicked, this, [this] { SaveText(); });
  layout->addWidget(buttons);

  auto* panes = Named(new QSplitter(Qt::Horizontal, this), "SqlPanes");
  panes->setChildrenCollapsible(false);
  sqlMemo_ = Named(new QPlainTextEdit(panes), "SqlMemo");
  sqlMemo_->setMinimumWidth(52);
  sqlMemo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  sqlMemo_->setPlaceholderText(AppQText("kmSqlPlaceholder", "SQL statement"));
  panes->addWidget(sqlMemo_);
  blobSplit_ = Named(new QSplitter(Qt::Horizontal, panes), "BlobSplit");
  blobSplit_->setChildrenCollapsible(false);
  blobField_ = Named(new QLabel(blobSplit_), "BlobField");
  blobField_->setMinimumWidth(52);
  blobField_->setAlignment(Qt::AlignCenter);
  blobField_->setFrameShape(QFrame::StyledPanel);
  memoField_ = Named(new QPlainTextEdit(blobSplit_), "MemoField");
  memoField_->setMinimumWidth(52);
  memoField_->setReadOnly(true);
  blobSplit_->addWidget(blobField_);
  blobSplit_->addWidget(memoField_);
  panes->addWidget(blobSplit_);
  // When space is shared out, the editor takes three parts of the width for every two the panes
  // get.
  panes->setStretchFactor(0, 3);
  panes->setStretchFactor(1, 2);
  // The image and memo panes start hidden, and so does the splitter that holds them.
  blobField_->hide();
  memoField_->hide();
  blobSplit_->hide();
  panes_ = new TkmBlobPanes(memoField_, blobField_, blobSplit_, this);
  layout->addWidget(panes, 1);
  setTabOrder(sqlMemo_, memoField_);
}

void TkmSqlPanel::SetProgramFont(const QFont& font) {
  memoField_->setFont(font);
  // The editor uses the system's fixed-pitch font at the program font's point size; the memo pane
  // keeps the program font.
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setPointSizeF(font.pointSizeF());
  sqlMemo_->setFont(fixed);
}

bool TkmSqlPanel::HasUnsavedText() const {
  // Text that is only whitespace does not count, even after an edit.
  return sqlMemo_->document()->isModified() && !sqlMemo_->toPlainText().trimmed().isEmpty();
}

bool TkmSqlPanel::SaveText() {
  const QString file = QFileDialog::getSaveFileName(this, AppQText("kmSaveSql", "Save SQL"), folder_, kSqlFilter);
  if (file.isEmpty()) return false;
  QSaveFile out(file);
  // QSaveFile writes to a temporary file and replaces the target only on commit. If opening,
  // writing or committing fails, the old file stays as it was and the path is shown with the
  // error.
  if (!out.open(QIODevice::WriteOnly) || out.write(sqlMemo_->toPlainText().toUtf8()) < 0 || !out.commit()) {
    Messages().Error(file + QLatin1Char('\n') + out.errorString());
    return false;
  }
  // Cleared only after a successful save, so HasUnsavedText returns false.
  sqlMemo_->document()->setModified(false);
  return true;
}

bool TkmSqlPanel::LoadText() {
  const QString file = QFileDialog::getOpenFileName(this, AppQText("kmLoadSql", "Load SQL"), folder_, kSqlFilter);
  if (file.isEmpty()) return false;
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) {
    Messages().Error(file + QLatin1Char('\n') + in.errorString());
    return false;
  }
  // The file's bytes are read as UTF-8, the same encoding SaveText writes.
  sqlMemo_->setPlainText(QString::fromUtf8(in.readAll()));
  return true;
}

}  // namespace kelmora
