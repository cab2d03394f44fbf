/*
 * Builds the index dialog around a TxbIndexEditor, which makes every decision: the dialog fills
 * its field list and tag combo from the editor, copies a picked field or tag into the edit boxes,
 * and after each change asks the editor, through UpdateButtons, which buttons and options are
 * enabled. Adding a tag, deleting a tag and deleting all files each call the editor and show any
 * failure text it returns through Messages(). Each then refills the tag combo from the editor and
 * selects something again. The filling_ flag is set while the combo is rebuilt, so SelectTag does
 * nothing during a refill.
 */
#include "app/index_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>

#include "app/message_box.h"
#include "app/named.h"
#include "app/progress.h"
#include "app/qt_texts.h"
#include "dataset/xb_table.h"
#include "tools/index_editor.h"
#include "tools/table_maintenance.h"

namespace kelmora {

namespace {

// Conversions between the editor's std::string and Qt's QString; fromStdString and toStdString
// treat the bytes as UTF-8.
QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

// Keeps an edit box to what its filter accepts while the user types.
void FilterWhileTyping(QLineEdit* edit, std::string (*filter)(std::string_view, int), int codePage) {
  // Listens to textEdited, which fires only on user input, so the setText below does not run the
  // filter again.
  QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, filter, codePage](const QString& typed) {
    const QString kept = Q(filter(S(typed), codePage));
    // Nothing was dropped, so the text and cursor stay as Qt left them.
    if (kept == typed) return;
    // The cursor stays after what was typed, less what was dropped.
    const int cursor = std::max(0, edit->cursorPosition() - static_cast<int>(typed.size() - kept.size()));
    edit->setText(kept);
    // Clamped so the position never lies past the end of the kept text.
    edit->setCursorPosition(std::min(cursor, static_cast<int>(kept.size())));
  });
}

}  // namespace

TfmIndex::TfmIndex(TxbTable& table, bool viewOnly, QWidget* parent)
    : QDialog(parent), editor_(std::make_unique<TxbIndexEditor>(table, viewOnly)) {
  setObjectName(QStringLiteral("TfmIndex"));
  // Only the file name goes into the title, so a table at dir/sales.dbf gives "Indexes of
  // sales.dbf".
  const std::string tableName = std::filesystem::path(table.TableName()).filename().string();
  setWindowTitle(AppQText("kmIndexCaption", "Indexes of %s").replace(QStringLiteral("%s"), Q(tableName)));

  lstFields = Named(new QListWidget(this), "lstFields");
  // A fixed-pitch font, so every character of the editor's field lines takes the same width.
  lstFields->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  lstFields->setUniformItemSizes(true);
  for (const std::string& line : editor_->FieldLines()) lstFields->addItem(Q(line));
  auto* fieldsLabel = new QLabel(AppQText("kmIndexFields", "&Fields:"), this);
  fieldsLabel->setBuddy(lstFields);

  cboTags = Named(new QComboBox(this), "cboTags");
  cboTags->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  edTag = Named(new QLineEdit(this), "edTag");
  edTag->setMaxLength(10);
  edExpr = Named(new QLineEdit(this), "edExpr");
  cboIndexType = Named(new QComboBox(this), "cboIndexType");
  for (const std::string& name : IndexTypeNames()) cboIndexType->addItem(Q(name));
  cboCollateType = Named(new QComboBox(this), "cboCollateType");
  for (const std::string& name : CollationNames()) cboCollateType->addItem(Q(name));
  chkUniq = Named(new QCheckBox(AppQText("kmUniqueIndex", "&Unique Index"), this), "chkUniq");
  chkDesc = Named(new QCheckBox(AppQText("kmDescendIndex", "&Descend Index"), this), "chkDesc");
  // Both filters check against the table's code page, which each lambda captures by value.
  const int codePage = table.CodePage();
  FilterWhileTyping(edTag, &FilterTagName, codePage);
  FilterWhileTyping(edExpr, &FilterKeyExpression, codePage);

  auto* form = new QFormLayout;
  form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
  form->addRow(AppQText("kmIndexTags", "&Tags:"), cboTags);
  form->addRow(AppQText("kmIndexName", "Index &Name (Tag or File):"), edTag);
  form->addRow(AppQText("kmIndexExpression", "Index &Expression:"), edExpr);
  form->addRow(AppQText("kmIndexType", "Index T&ype:"), cboIndexType);
  form->addRow(AppQText("kmCollateName", "C&ollate Name:"), cboCollateType);
  form->addRow(QString(), chkUniq);
  form->addRow(QString(), chkDesc);

  // autoDefault is off, so no button becomes the default and plain Enter is left to keyPressEvent.
  auto button = [this](const char* name, const char* key, const char* text, const char* icon) {
    auto* b = Named(new QPushButton(AppQText(key, text), this), name);
    b->setAutoDefault(false);
    b->setIcon(QIcon::fromTheme(QString::fromLatin1(icon)));
    return b;
  };
  btnAdd = button("btnAdd", "kmAddIndex", "&1 Add Index", "list-add");
  btnDelete = button("btnDelete", "kmDeleteIndex", "&2 Delete Index", "list-remove");
  btnDeleteFile = button("btnDeleteFile", "kmDeleteFile", "&3 Delete File", "edit-delete");
  btnClose = button("btnClose", "kmCloseIndex", "&4 Close", "window-close");
  lblWait = Named(new QLabel(AppQText("kmWait", "Wait..."), this), "lblWait");
  lblWait->setVisible(false);
  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {btnAdd, btnDelete, btnDeleteFile}) buttons->addWidget(b);
  buttons->addStretch(1);
  buttons->addWidget(lblWait);
  buttons->addWidget(btnClose);

  auto* left = new QVBoxLayout;
  left->addWidget(fieldsLabel);
  left->addWidget(lstFields, 1);
  auto* middle = new QVBoxLayout;
  middle->addLayout(form);
  middle->addStretch(1);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 3);
  layout->addLayout(middle, 4);
  layout->addLayout(buttons);

  // The tab chain follows the visual order, and keyPressEvent's focusNextChild walks this same
  // chain when Enter is pressed.
  setTabOrder(lstFields, cboTags);
  setTabOrder(cboTags, edTag);
  setTabOrder(edTag, edExpr);
  setTabOrder(edExpr, cboIndexType);
  setTabOrder(cboIndexType, cboCollateType);
  setTabOrder(cboCollateType, chkUniq);
  setTabOrder(chkUniq, chkDesc);
  setTabOrder(chkDesc, btnAdd);
  setTabOrder(btnAdd, btnDelete);
  setTabOrder(btnDelete, btnDeleteFile);
  setTabOrder(btnDeleteFile, btnClose);

  connect(lstFields, &QListWidget::currentRowChanged, this, [this](int row) { SelectField(row); });
  // A double click adds an index for that field at once. SelectField runs first, so the edits hold
  // that field's name even when the row did not change.
  connect(lstFields, &QListWidget::itemDoubleClicked, this, [this] {
    if (editor_->ViewOnly() || editor_->Locked()) return;
    SelectField(lstFields->currentRow());
    if (btnAdd->isEnabled()) AddIndex();
  });
  // activated fires only on a user's choice, not on the setCurrentIndex calls in SelectField and
  // SelectTag, so choosing a tag cannot loop.
  connect(cboTags, &QComboBox::activated, this, [this](int index) { SelectTag(index); });
  // A type without collation puts the collation combo back on its first entry. SelectTag blocks
  // this signal so that a tag's own collation is not reset.
  connect(cboIndexType, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (!IndexTypeHasCollation(static_cast<TxbIndexType>(index))) cboCollateType->setCurrentIndex(0);
    UpdateButtons();
  });
  for (QLineEdit* edit : {edTag, edExpr}) connect(edit, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
  connect(btnAdd, &QPushButton::clicked, this, [this] { AddIndex(); });
  connect(btnDelete, &QPushButton::clicked, this, [this] { DeleteIndex(); });
  connect(btnDeleteFile, &QPushButton::clicked, this, [this] { DeleteFiles(); });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);

  // A table that may not change only shows its tags.
  edTag->setReadOnly(editor_->ViewOnly());
  edExpr->setReadOnly(editor_->ViewOnly());
  // The type combo's rows must follow the TxbIndexType order, because row indexes and enum values
  // are cast into each other here and in UpdateButtons and AddIndex.
  cboIndexType->setCurrentIndex(static_cast<int>(editor_->TableIndexType()));
  // Set before FillTags and SelectFirst, which may replace both values with those of the first
  // tag.
  cboCollateType->setCurrentIndex(3);
  FillTags();
  SelectFirst();

  const QFontMetrics metrics = fontMetrics();
  // Sized from the font with floors; e.g. a character width of 7 and a height of 16 give max(700,
  // 640) by max(320, 340), so 700 by 340.
  resize(std::max(100 * metrics.averageCharWidth(), 640), std::max(20 * metrics.height(), 340));
}

TfmIndex::~TfmIndex() = default;

void TfmIndex::FillTags() {
  filling_ = true;
  cboTags->clear();
  for (const TxbTagEntry& tag : editor_->Tags()) cboTags->addItem(Q(tag.name));
  filling_ = false;
}

void TfmIndex::SelectFirst() {
  // The first tag wins; with no tags the first field is used, and with neither only the buttons
  // are updated.
  if (!editor_->Tags().empty()) {
    SelectTag(0);
  } else if (lstFields->count() > 0) {
    lstFields->setCurrentRow(0);
    SelectField(0);
  }
  UpdateButtons();
}

void TfmIndex::SelectField(int row) {
  // Ignores the -1 that currentRowChanged sends when the list has no current row.
  if (row < 0 || row >= lstFields->count()) return;
  // The field's name becomes both the tag name and the key expression.
  const QString name = Q(FieldNameOfLine(S(lstFields->item(row)->text())));
  edTag->setText(name);
  edExpr->setText(name);
  // A tag of the same name is only shown in the combo; its key and flags are not loaded.
  const int tag = editor_->FindTag(S(name));
  if (tag >= 0) cboTags->setCurrentIndex(tag);
  UpdateButtons();
}

void TfmIndex::SelectTag(int index) {
  // Bounds are checked against the editor's tags, not the combo's count.
  if (filling_ || index < 0 || index >= static_cast<int>(editor_->Tags().size())) return;
  const TxbTagEntry& tag = editor_->Tags()[index];
  cboTags->setCurrentIndex(index);
  edTag->setText(Q(tag.name));
  edExpr->setText(Q(tag.key));
  chkUniq->setChecked(tag.unique);
  chkDesc->setChecked(!tag.ascending);
  // Blocks the type combo's handler so it does not reset the collation that is set next. The type
  // shown is always the table's, not one stored per tag.
  const QSignalBlocker block(cboIndexType);
  cboIndexType->setCurrentIndex(static_cast<int>(editor_->TableIndexType()));
  cboCollateType->setCurrentIndex(tag.collation);
  UpdateButtons();
}

void TfmIndex::UpdateButtons() {
  const TxbIndexButtons b =
      editor_->Buttons(S(edTag->text()), S(edExpr->text()), static_cast<TxbIndexType>(cboIndexType->currentIndex()));
  btnAdd->setEnabled(b.add);
  btnDelete->setEnabled(b.remove);
  btnDeleteFile->setEnabled(b.removeFiles);
  chkUniq->setEnabled(b.unique);
  chkDesc->setEnabled(b.descending);
  cboIndexType->setEnabled(b.type);
  cboCollateType->setEnabled(b.collation);
}

// Each SetBusy(true) must be matched by SetBusy(false), because override cursors stack and each
// restore pops only one.
void TfmIndex::SetBusy(bool on) {
  lblWait->setVisible(on);
  if (on)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

void TfmIndex::AddIndex() {
  // The guard matters because double clicks and tests call this directly, not only the button.
  if (!btnAdd->isEnabled()) return;
  TxbIndexEditor::NewTag tag;
  tag.name = S(edTag->text());
  tag.key = S(edExpr->text());
  tag.unique = chkUniq->isChecked();
  // A descending box that is checked but disabled does not count.
  tag.descending = chkDesc->isChecked() && chkDesc->isEnabled();
  tag.type = static_cast<TxbIndexType>(cboIndexType->currentIndex());
  tag.collation = cboCollateType->currentIndex();
  std::string failure;
  SetBusy(true);
  // Exceptions from the build become failure text with a prefix, so they reach the same error path
  // as a returned failure.
  try {
    const QString caption = AppQText("kmIndexing", "Indexing %s").replace(QStringLiteral("%s"), Q(tag.name));
    RunWithProgress(this, caption, [&](const TkmProgress& progress) {
      // Built inside the lambda, so it exists only while AddTag runs.
      TxbProgressScope reports(editor_->Table(), progress);
      failure = editor_->AddTag(tag);
    });
  } catch (const std::exception& e) {
    failure = std::string("Index creation error:\n") + e.what();
  }
  SetBusy(false);
  // Refilled whether or not AddTag failed, so the combo always matches the editor's tags.
  FillTags();
  if (!failure.empty()) {
    Messages().Error(Q(failure));
    UpdateButtons();
    return;
  }
  // The new tag is found by name; if it is not there (-1), the edits keep what the user typed.
  const int made = editor_->FindTag(tag.name);
  if (made >= 0) SelectTag(made);
  lstFields->setFocus();
}

void TfmIndex::DeleteIndex() {
  if (!btnDelete->isEnabled()) return;
  SetBusy(true);
  // Deletes the tag named in the edit box, not the one shown in the combo.
  const std::string failure = editor_->DeleteTag(S(edTag->text()));
  SetBusy(false);
  if (!failure.empty()) Messages().Error(Q(failure));
  FillTags();
  SelectFirst();
}

void TfmIndex::DeleteFiles() {
  if (!btnDeleteFile->isEnabled()) return;
  // Declining the prompt returns before anything changes.
  if (!Messages().Confirm(AppQText("kmDeleteIndexFiles", "Delete index file(s)?"))) return;
  SetBusy(true);
  const std::string failure = editor_->DeleteAllFiles();
  SetBusy(false);
  if (!failure.empty()) Messages().Error(Q(failure));
  FillTags();
  if (lstFields->count() > 0) {
    lstFields->setCurrentRow(0);
    SelectField(0);
  }
  UpdateButtons();
}

void TfmIndex::keyPressEvent(QKeyEvent* event) {
  // Only plain Enter is handled here. Modified Enter and every other key go to QDialog, which
  // still closes the dialog on Escape.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
      button->click();
    } else {
      focusNextChild();
    }
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace kelmora
