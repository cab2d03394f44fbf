#include "app/blob_panes.h"

#include <QEvent>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QSplitter>

#include "app/core/blob_picture.h"
#include "app/qt_texts.h"
#include "dataset/data_set.h"

namespace kelmora {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

bool IsMemoField(const TkmField& field) {
  return field.FieldClass() == TkmFieldClass::kMemo || field.FieldClass() == TkmFieldClass::kWideMemo;
}

bool IsPictureField(const TkmField& field) {
  return field.FieldClass() == TkmFieldClass::kGraphic || field.FieldClass() == TkmFieldClass::kBlob;
}

QImage PictureOfBytes(std::string_view bytes) {
  const TkmPictureBytes found = DetectPicture(bytes);
  if (!found.found()) return {};
  const std::string file = PictureFileBytes(bytes, found);
  QImage image;
  image.loadFromData(reinterpret_cast<const uchar*>(file.data()), static_cast<int>(file.size()),
                     PictureFormatName(found.format));
  return image;
}

TkmBlobPanes::TkmBlobPanes(QPlainTextEdit* memo, QLabel* picture, QSplitter* split, QObject* parent)
    : QObject(parent), memo_(memo), picture_(picture), split_(split) {
  memo_->setReadOnly(true);
  picture_->setAlignment(Qt::AlignCenter);
  picture_->setTextFormat(Qt::PlainText);
  // The label follows its pane's size, not the picture's.
  picture_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  picture_->installEventFilter(this);
}

QString TkmBlobPanes::Update(TkmDataSet* table, const TkmField* current, bool panelShown, bool showPictures) {
  const TkmField* memo = nullptr;
  TkmField* picture = nullptr;
  if (table != nullptr && table->Active() && panelShown) {
    if (current != nullptr && IsMemoField(*current)) memo = current;
    if (showPictures && current != nullptr && IsPictureField(*current)) picture = &table->Field(current->Index());
    for (int i = 0; i < table->FieldCount(); ++i) {
      TkmField& field = table->Field(i);
      if (memo == nullptr && IsMemoField(field)) memo = &field;
      if (showPictures && picture == nullptr && IsPictureField(field)) picture = &field;
    }
  }
  QString error;
  memoBound_ = memo;
  if (memo != nullptr) {
    QString text;
    try {
      text = Q(memo->Text());
    } catch (const std::exception& e) {
      // The engine's message names the table and the field already.
      error = Q(e.what());
    }
    memo_->setPlaceholderText(Q(memo->Name()));
    memo_->setToolTip(Q(memo->Name()));
    if (memo_->toPlainText() != text) memo_->setPlainText(text);
  }
  memo_->setVisible(memo != nullptr);

  pictureBound_ = picture;
  image_ = QImage();
  if (picture != nullptr) {
    try {
      auto stream = table->CreateBlobStream(*picture, TkmBlobMode::kRead);
      image_ = PictureOfBytes(stream->ReadAll());
    } catch (const std::exception& e) {
      if (error.isEmpty()) error = Q(e.what());
    }
    picture_->setToolTip(Q(picture->Name()));
    ShowPicture();
  }
  picture_->setVisible(picture != nullptr);
  split_->setVisible(memo != nullptr || picture != nullptr);
  // When both panes come up they share the room evenly; afterwards the
  // user's splitter position stays.
  const bool both = memo != nullptr && picture != nullptr;
  if (both && !bothShown_) {
    const int room = split_->width();
    split_->setSizes({room / 2, room - room / 2});
    ShowPicture();
  }
  bothShown_ = both;
  return error;
}

void TkmBlobPanes::ShowPicture() {
  if (image_.isNull()) {
    // Bytes that hold no picture the program can show are not an error.
    picture_->setPixmap(QPixmap());
    picture_->setText(AppQText("kmNoPicture", "no picture"));
    return;
  }
  // A picture keeps its own size in the layout's units (as at 100 %), and
  // one larger than the pane shrinks to fit it, drawn with every device
  // pixel the screen has.
  const qreal ratio = picture_->devicePixelRatioF();
  const QSize room = picture_->contentsRect().size().expandedTo(QSize(1, 1));
  QPixmap pixmap;
  if (image_.width() > room.width() || image_.height() > room.height()) {
    pixmap = QPixmap::fromImage(image_.scaled(room * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
  } else {
    pixmap = QPixmap::fromImage(image_);
  }
  picture_->setPixmap(pixmap);
}

bool TkmBlobPanes::eventFilter(QObject* watched, QEvent* event) {
  if (watched == picture_ && event->type() == QEvent::Resize && pictureBound_ != nullptr) ShowPicture();
  return QObject::eventFilter(watched, event);
}

}  // namespace kelmora
