#include "app/grid_view.h"

#include <QDateTime>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaProperty>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>
#include <climits>
#include <exception>

#include "app/grid_model.h"
#include "app/message_box.h"
#include "dataset/data_set.h"
#include "dataset/xb_table.h"
#include "engine/values/dbf_date.h"
#include "engine/values/locale.h"

namespace kelmora {

namespace {

bool IsEnter(const QKeyEvent* e) { return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter; }

// Text-like values: typing and Backspace edit them as text.
bool IsTextClass(TkmFieldClass c) {
  return c == TkmFieldClass::kString || c == TkmFieldClass::kWideString || c == TkmFieldClass::kMemo ||
         c == TkmFieldClass::kWideMemo;
}

// Values kept as bytes: Backspace clears them.
bool IsByteClass(TkmFieldClass c) {
  return c == TkmFieldClass::kBlob || c == TkmFieldClass::kGraphic || c == TkmFieldClass::kBytes;
}

}  // namespace

QString TranslateCellKey(TkmFieldClass c, const QString& typed) {
  if (typed.size() != 1) return typed;
  const QChar ch = typed.front();
  const bool separator = ch == QLatin1Char(',') || ch == QLatin1Char('-') || ch == QLatin1Char('.') || ch == QLatin1Char('/');
  switch (c) {
    case TkmFieldClass::kDate:
    case TkmFieldClass::kDateTime:
      return separator ? QString(QChar::fromLatin1(EngineLocale().dateSeparator)) : typed;
    case TkmFieldClass::kTime:
      return separator ? QString(QChar::fromLatin1(EngineLocale().timeSeparator)) : typed;
    case TkmFieldClass::kBoolean:
      if (ch == QLatin1Char('0')) return QStringLiteral("F");
      if (ch == QLatin1Char('1')) return QStringLiteral("T");
      return typed;
    default: return typed;
  }
}

void FillNewRecordDefaults(TkmDataSet& dataSet) {
  const QDateTime now = QDateTime::currentDateTime();
  const QDate d = now.date();
  const int32_t day = TxbDBFDate::FromYmd(d.year(), d.month(), d.day());
  const int32_t ms = now.time().msecsSinceStartOfDay();
  for (const auto& f : dataSet.Fields()) {
    if (f->Calculated() || f->Def().readOnly) continue;
    TkmValue value;
    switch (f->FieldClass()) {
      case TkmFieldClass::kDate: value = TkmValue::Date(day); break;
      case TkmFieldClass::kTime: value = TkmValue::Time(ms); break;
      case TkmFieldClass::kDateTime: value = TkmValue::DateTime(day, ms); break;
      default: continue;
    }
    try {
      // A default the source gave (a field's default expression) stays.
      if (f->IsNull()) f->SetValue(value);
    } catch (const std::exception&) {
      // A field that refuses the value keeps none; the record still starts.
    }
  }
}

// The item delegate: typed keys translated for the column, Enter committing
// through the grid so that a refused value keeps its editor.
class TkmGrid::Delegate : public QStyledItemDelegate {
 public:
  explicit Delegate(TkmGrid& grid) : QStyledItemDelegate(&grid), grid_(grid) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    grid_.editor_ = editor;
    grid_.editorIndex_ = index;
    return editor;
  }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    auto* editor = qobject_cast<QWidget*>(object);
    if (editor != nullptr && event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (IsEnter(key)) {
        grid_.CommitAndMove(editor, key->modifiers() & Qt::ShiftModifier);
        return true;
      }
      auto* line = qobject_cast<QLineEdit*>(editor);
      const TkmGridModel* model = grid_.GridModel();
      // The editor's own column: the current cell may have moved on while
      // a refused value kept its editor open.
      const TkmField* field = model != nullptr ? model->FieldOf(grid_.editorIndex_.column()) : nullptr;
      if (line != nullptr && field != nullptr && !key->text().isEmpty()) {
        const QString text = TranslateCellKey(field->FieldClass(), key->text());
        if (text != key->text()) {
          line->insert(text);
          return true;
        }
      }
    }
    return QStyledItemDelegate::eventFilter(object, event);
  }

 private:
  TkmGrid& grid_;
};

TkmGrid::TkmGrid(QWidget* parent) : QTableView(parent) {
  setItemDelegate(new Delegate(*this));
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed);
  setTabKeyNavigation(true);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  FitRows();
  // The record bar lies on the view's own vertical bar, in the same place,
  // so it looks and sits where a scroll bar belongs.
  QScrollBar* inner = verticalScrollBar();
  recordBar_ = new QScrollBar(Qt::Vertical, inner->parentWidget());
  recordBar_->setObjectName(QStringLiteral("RecordBar"));
  recordBar_->hide();
  inner->installEventFilter(this);
  connect(inner, &QScrollBar::valueChanged, this, &TkmGrid::ViewScrolled);
  connect(inner, &QScrollBar::rangeChanged, this, &TkmGrid::UpdateRecordBar);
  connect(recordBar_, &QScrollBar::valueChanged, this, &TkmGrid::RecordBarMoved);
}

bool TkmGrid::eventFilter(QObject* object, QEvent* event) {
  if (object == verticalScrollBar()) {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide: UpdateRecordBar(); break;
      default: break;
    }
  }
  return QTableView::eventFilter(object, event);
}

void TkmGrid::UpdateRecordBar() {
  const TkmGridModel* m = GridModel();
  QScrollBar* inner = verticalScrollBar();
  const bool windowed = m != nullptr && m->Windowed();
  if (!windowed || !inner->isVisible()) {
    recordBar_->hide();
    return;
  }
  syncingBars_ = true;
  // The rows the window does not hold lengthen the bar's range.
  recordBar_->setRange(0, static_cast<int>(std::min<int64_t>(inner->maximum() + (m->TotalRows() - m->rowCount()), INT_MAX)));
  recordBar_->setPageStep(inner->pageStep());
  recordBar_->setSingleStep(inner->singleStep());
  recordBar_->setValue(static_cast<int>(std::min<int64_t>(m->WindowStart() + inner->value(), INT_MAX)));
  syncingBars_ = false;
  recordBar_->setGeometry(inner->geometry());
  recordBar_->show();
  recordBar_->raise();
}

void TkmGrid::ViewScrolled(int value) {
  TkmGridModel* m = GridModel();
  if (syncingBars_ || m == nullptr || !m->Windowed()) return;
  QScrollBar* inner = verticalScrollBar();
  // A quarter of the way before either end, the window moves so that the
  // rows on top sit in its middle: scrolling on finds rows either way.
  const int margin = inner->maximum() / 4;
  const bool nearTop = value < margin && m->WindowStart() > 0;
  const bool nearEnd = value > inner->maximum() - margin && m->WindowStart() + m->rowCount() < m->TotalRows();
  if (nearTop || nearEnd) {
    const int64_t top = m->WindowStart() + value;
    m->MoveWindow(top - inner->maximum() / 2);
    syncingBars_ = true;
    inner->setValue(static_cast<int>(top - m->WindowStart()));
    syncingBars_ = false;
  }
  UpdateRecordBar();
}

void TkmGrid::RecordBarMoved(int value) {
  TkmGridModel* m = GridModel();
  if (syncingBars_ || m == nullptr) return;
  QScrollBar* inner = verticalScrollBar();
  if (value - m->WindowStart() < 0 || value - m->WindowStart() > inner->maximum())
    m->MoveWindow(value - inner->maximum() / 2);
  syncingBars_ = true;
  inner->setValue(static_cast<int>(value - m->WindowStart()));
  syncingBars_ = false;
  UpdateRecordBar();
}

QModelIndex TkmGrid::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
  TkmGridModel* m = GridModel();
  const QModelIndex current = currentIndex();
  // The ends of the table, not of the window.
  if (m != nullptr && m->Windowed() && (cursorAction == MoveHome || cursorAction == MoveEnd) &&
      (modifiers & Qt::ControlModifier)) {
    const int row = m->ShowTableRow(cursorAction == MoveHome ? 0 : m->TotalRows() - 1);
    return m->index(row, current.isValid() ? current.column() : 0);
  }
  return QTableView::moveCursor(cursorAction, modifiers);
}

void TkmGrid::setModel(QAbstractItemModel* model) {
  if (TkmGridModel* old = GridModel()) disconnect(old, nullptr, this, nullptr);
  QTableView::setModel(model);
  if (TkmGridModel* m = GridModel()) {
    connect(m, &QAbstractItemModel::modelReset, this, &TkmGrid::FitColumns);
    connect(m, &TkmGridModel::WindowChanged, this, &TkmGrid::UpdateRecordBar);
    connect(m, &TkmGridModel::EditRefused, this, [this](const QModelIndex&, const QString& message) {
      refused_ = message;
    });
    // A new record is typed in where it shows: the row at the end.
    connect(m, &TkmGridModel::EditStateChanged, this, [this](bool, bool inserting) {
      const TkmGridModel* grid = GridModel();
      if (!inserting || grid == nullptr || grid->EditRow() < 0) return;
      const QModelIndex row = grid->index(grid->EditRow(), std::max(0, currentIndex().column()));
      setCurrentIndex(row);
      scrollTo(row);
    });
  }
  FitColumns();
}

TkmGridModel* TkmGrid::GridModel() const { return qobject_cast<TkmGridModel*>(model()); }

void TkmGrid::SetLongFieldChars(int chars) {
  longFieldChars_ = chars >= 8 && chars <= kLongField ? chars : 16;
  FitColumns();
}

int TkmGrid::ColumnChars(const TkmField& field, int longFieldChars) {
  const TkmFieldDef& def = field.Def();
  const int length = def.sourceLength > 0 ? def.sourceLength : def.size;
  if (length > kLongField) return longFieldChars;
  // Memo and picture cells show a marker ("(memo)"), whatever the field's
  // stored width.
  if (field.IsBlob()) return static_cast<int>(field.DisplayTextOf(TkmValue::Null()).size());
  if (field.displayWidth > 0) return field.displayWidth;
  return length > 0 ? length : 10;
}

void TkmGrid::FitColumns() {
  const TkmGridModel* m = GridModel();
  if (m == nullptr) return;
  const QFontMetrics metrics(font());
  const int average = metrics.averageCharWidth();
  // Digits are wider than the average letter in most proportional fonts.
  const int digit = std::max(average, metrics.horizontalAdvance(QLatin1Char('0')));
  // The cell's text margins on both sides, and a blank to breathe.
  const int padding = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) +
                      metrics.horizontalAdvance(QLatin1Char(' '));
  for (int c = 0; c < m->columnCount(); ++c) {
    const TkmField* field = m->FieldOf(c);
    if (field == nullptr) continue;
    const TkmFieldClass k = field->FieldClass();
    const bool digits = IsNumberClass(k) || k == TkmFieldClass::kDate || k == TkmFieldClass::kTime || k == TkmFieldClass::kDateTime;
    // A marker is measured as the wider, capitalised form it takes for a
    // value that is there ("(MEMO)").
    const int width =
        field->IsBlob()
            ? metrics.horizontalAdvance(QString::fromStdString(field->DisplayTextOf(TkmValue::Null())).toUpper()) + padding
            : ColumnChars(*field, longFieldChars_) * (digits ? digit : average) + padding;
    // Never narrower than the title, so every column can be told apart.
    setColumnWidth(c, std::max(width, horizontalHeader()->sectionSizeHint(c)));
  }
}

void TkmGrid::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
  // Rows repainted while a cell is being edited (a refresh, another
  // process's write, a refused edit) leave what the user is typing alone.
  QWidget* editor = state() == EditingState ? editor_.data() : nullptr;
  const QMetaProperty user = editor != nullptr ? editor->metaObject()->userProperty() : QMetaProperty();
  const QVariant typed = user.isValid() ? user.read(editor) : QVariant();
  QTableView::dataChanged(topLeft, bottomRight, roles);
  if (user.isValid() && editor_ == editor && user.read(editor) != typed) user.write(editor, typed);
}

void TkmGrid::FitRows() {
  // One line of text with a little air; every row the same height, so a
  // huge table never measures its rows.
  verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 6);
}

void TkmGrid::changeEvent(QEvent* event) {
  QTableView::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    FitRows();
    FitColumns();
  }
}

void TkmGrid::MoveColumn(bool back) {
  const QAbstractItemModel* m = model();
  const QModelIndex current = currentIndex();
  if (m == nullptr || !current.isValid()) return;
  // Visual order, so that moved and hidden columns are walked as shown.
  const QHeaderView* header = horizontalHeader();
  const int count = header->count();
  int visual = header->visualIndex(current.column());
  for (int step = 0; step < count; ++step) {
    visual = (visual + (back ? count - 1 : 1)) % count;
    const int logical = header->logicalIndex(visual);
    if (!header->isSectionHidden(logical)) {
      setCurrentIndex(m->index(current.row(), logical));
      return;
    }
  }
}

void TkmGrid::keyPressEvent(QKeyEvent* event) {
  if (IsEnter(event) && state() != EditingState) {
    MoveColumn(event->modifiers() & Qt::ShiftModifier);
    return;
  }
  if (event->key() == Qt::Key_Backspace && event->modifiers() == Qt::NoModifier) {
    if (ClearCurrentCell(event)) return;
    // A text value: its editor opens and takes the Backspace.
    if (currentIndex().isValid() && edit(currentIndex(), AnyKeyPressed, event)) return;
  }
  QTableView::keyPressEvent(event);
}

bool TkmGrid::ClearCurrentCell(QKeyEvent* event) {
  TkmGridModel* m = GridModel();
  const QModelIndex current = currentIndex();
  const TkmField* shown = m != nullptr ? m->FieldOf(current.column()) : nullptr;
  if (shown == nullptr || IsTextClass(shown->FieldClass())) return false;
  TxbTable* table = m->Table();
  if (table == nullptr || !table->CanModify()) return true;
  TkmField& field = table->Field(shown->Index());
  try {
    m->StartRowEdit(current.row());
    if (IsByteClass(field.FieldClass())) {
      field.Clear();
    } else if (m->flags(current) & Qt::ItemIsEditable) {
      // Other values: their editor opens and takes the Backspace.
      if (edit(current, AnyKeyPressed, event)) return true;
    }
  } catch (const std::exception& e) {
    const QString message = QString::fromStdString(e.what());
    emit EditRefused(message);
    Messages().Error(message);
  }
  return true;
}

void TkmGrid::commitData(QWidget* editor) {
  // A message box taking the focus makes the editor commit again as it
  // loses it: one commit at a time.
  if (committing_) return;
  committing_ = true;
  refused_.clear();
  QTableView::commitData(editor);
  if (!refused_.isEmpty()) {
    // Shown at the cell, and the editor stays with what was typed.
    emit EditRefused(refused_);
    editor->setToolTip(refused_);
    QToolTip::showText(editor->mapToGlobal(QPoint(0, editor->height())), refused_, editor);
    Messages().Error(refused_);
    keepOpen_ = editor;
  } else {
    keepOpen_ = nullptr;
    editor->setToolTip({});
  }
  committing_ = false;
}

void TkmGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  if (committing_) return;
  if (editor == keepOpen_) {
    keepOpen_ = nullptr;
    editor->setFocus();
    return;
  }
  QTableView::closeEditor(editor, hint);
}

void TkmGrid::CommitAndMove(QWidget* editor, bool back) {
  commitData(editor);
  if (keepOpen_ == editor) {
    keepOpen_ = nullptr;
    editor->setFocus();
    return;
  }
  closeEditor(editor, QAbstractItemDelegate::NoHint);
  MoveColumn(back);
}

}  // namespace kelmora
