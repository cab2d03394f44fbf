/*
 * Shows a check list of fields with buttons that show or hide all of them, and returns each
 * field's visibility. The constructor adds one item per Item in the given order, so row i matches
 * input i. Visible reads the check states back in that order, and ChooseVisibleFields copies them
 * onto the data set's fields only when the dialog is accepted.
 */
#include "app/visible_fields_dialog.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/named.h"
#include "app/qt_texts.h"
#include "dataset/data_set.h"

namespace kelmora {

TfrmVsbleFlds::TfrmVsbleFlds(std::vector<Item> items, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TfrmVsbleFlds"));
  setWindowTitle(AppQText("kmVisibleFieldsCaption", "Fields (Columns) Visible"));

  list_ = Named(new QListWidget(this), "lbFields");
  list_->setUniformItemSizes(true);
  for (const Item& source : items) {
    auto* item = new QListWidgetItem(source.label, list_);
    Qt::ItemFlags flags = Qt::ItemIsUserCheckable | Qt::ItemIsSelectable;
    // A locked item lacks ItemIsEnabled, so the user cannot toggle it, and SetAll skips it as
    // well.
    if (!source.locked) flags |= Qt::ItemIsEnabled;
    item->setFlags(flags);
    // A locked item is always checked, so the current column stays visible whatever its stored
    // flag says.
    item->setCheckState(source.visible || source.locked ? Qt::Checked : Qt::Unchecked);
  }
  if (list_->count() > 0) list_->setCurrentRow(0);

  auto* all = Named(new QGroupBox(AppQText("kmAllFields", "All Fields"), this), "gbAllFields");
  auto* allLayout = new QVBoxLayout(all);
  auto* show = Named(new QPushButton(AppQText("kmShowAll", "&1 Show"), all), "btnShow");
  auto* hide = Named(new QPushButton(AppQText("kmHideAll", "&2 Hide"), all), "btnHide");
  // With auto-default off, focusing Show or Hide does not make that button take Enter away from
  // the dialog's OK button.
  show->setAutoDefault(false);
  hide->setAutoDefault(false);
  allLayout->addWidget(show);
  allLayout->addWidget(hide);
  allLayout->addStretch(1);
  connect(show, &QPushButton::clicked, this, [this] { SetAll(true); });
  connect(hide, &QPushButton::clicked, this, [this] { SetAll(false); });

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* top = new QHBoxLayout;
  top->addWidget(list_, 1);
  top->addWidget(all);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 1);
  layout->addWidget(buttons);

  const QFontMetrics metrics = fontMetrics();
  // The size scales with the font. For example, an average character width of 7 gives 336, so the
  // 360 floor applies, and a line height of 20 gives 360, which is above the 300 floor.
  resize(std::max(48 * metrics.averageCharWidth(), 360), std::max(18 * metrics.height(), 300));
  list_->setFocus();
}

std::vector<bool> TfrmVsbleFlds::Visible() const {
  std::vector<bool> result;
  for (int i = 0; i < list_->count(); ++i) result.push_back(list_->item(i)->checkState() == Qt::Checked);
  return result;
}

void TfrmVsbleFlds::SetAll(bool visible) {
  for (int i = 0; i < list_->count(); ++i) {
    QListWidgetItem* item = list_->item(i);
    if (item->flags() & Qt::ItemIsEnabled) item->setCheckState(visible ? Qt::Checked : Qt::Unchecked);
  }
}

bool ChooseVisibleFields(TkmDataSet& dataSet, int currentField, QWidget* parent) {
  std::vector<TfrmVsbleFlds::Item> items;
  for (int i = 0; i < dataSet.FieldCount(); ++i) {
    const TkmField& field = dataSet.Field(i);
    // Only the field at currentField is locked, so -1 locks none.
    items.push_back({QString::fromStdString(field.Label()), field.visible, i == currentField});
  }
  TfrmVsbleFlds dialog(std::move(items), parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  const std::vector<bool> visible = dialog.Visible();
  // Visible returns one flag per item, in field order, so flag i belongs to field i.
  for (int i = 0; i < dataSet.FieldCount(); ++i) dataSet.Field(i).visible = visible[static_cast<size_t>(i)];
  return true;
}

}  // namespace kelmora
