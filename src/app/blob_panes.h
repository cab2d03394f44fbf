#pragma once
// The memo pane (MemoField) and the picture pane (BlobField) beside the SQL
// editor, bound to the current record of the open table. The grid's current
// column binds the pane of its kind; otherwise the table's first memo field
// and first picture field are bound. Each pane shows only while bound, and
// both only while the SQL panel is shown.

#include <QImage>
#include <QObject>
#include <QString>
#include <string_view>

class QLabel;
class QPlainTextEdit;
class QSplitter;

namespace kelmora {

class TkmDataSet;
class TkmField;

// The picture held by the bytes of a binary memo or general field (PNG,
// JPEG, GIF, BMP, also inside an OLE object); a null image when none.
QImage PictureOfBytes(std::string_view bytes);

bool IsMemoField(const TkmField& field);
bool IsPictureField(const TkmField& field);

class TkmBlobPanes : public QObject {
  Q_OBJECT

 public:
  // The widgets belong to the window; split holds both panes.
  TkmBlobPanes(QPlainTextEdit* memo, QLabel* picture, QSplitter* split, QObject* parent = nullptr);

  // Binds and fills the panes for the current record. table: null or
  // closed unbinds both. current: the grid's current column's field.
  // showPictures: ShowBlobAsBMP. Returns an error to show in the status
  // bar ("Memo record is bad in ..."), empty when all went well.
  QString Update(TkmDataSet* table, const TkmField* current, bool panelShown, bool showPictures);

  const TkmField* MemoBound() const { return memoBound_; }
  const TkmField* PictureBound() const { return pictureBound_; }
  // The picture shown (null while the pane shows "no picture").
  const QImage& Picture() const { return image_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowPicture();

  QPlainTextEdit* memo_;
  QLabel* picture_;
  QSplitter* split_;
  bool bothShown_ = false;
  const TkmField* memoBound_ = nullptr;
  const TkmField* pictureBound_ = nullptr;
  QImage image_;
};

}  // namespace kelmora
