// The memo and picture panes bound to the current record: the memo follows
// the grid; pictures in general fields as real tables hold them (a PNG as it
// is, a bitmap inside the OLE object a general field keeps); other bytes show
// "no picture"; both panes go with the SQL panel.
#include "app/blob_panes.h"

#include <QBuffer>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTableView>

#include "browse_fixture.h"

namespace kelmora {
namespace {

using test::BrowseTest;

std::string Le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string Name(const std::string& text) { return Le32(static_cast<uint32_t>(text.size() + 1)) + text + '\0'; }

// A picture worth looking at: a gradient with a frame and a mark.
QImage TestPicture(QColor from, QColor to) {
  QImage image(160, 100, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, 160, 100);
  gradient.setColorAt(0, from);
  gradient.setColorAt(1, to);
  painter.fillRect(image.rect(), gradient);
  painter.setPen(QPen(Qt::black, 3));
  painter.drawRect(image.rect().adjusted(1, 1, -2, -2));
  painter.setBrush(Qt::white);
  painter.drawEllipse(QPoint(80, 50), 25, 25);
  return image;
}

std::string Encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes.toStdString();
}

// The bitmap as a FoxPro general field keeps it: a container header, then
// an embedded OLE 1 Paintbrush object whose native data is the BMP file.
std::string OleWrapped(const std::string& bmp) {
  const std::string prefix("\x15\x1C\x2F\x00\x02\x00\x00\x00\x0D\x00\x0E\x00\x14\x00\xFF\xFF\xFF\xFF", 18);
  return prefix + Le32(0x0501) + Le32(2) + Name("PBrush") + Name("") + Name("") +
         Le32(static_cast<uint32_t>(bmp.size())) + bmp;
}

class BlobPanesTest : public BrowseTest {};

TEST_F(BlobPanesTest, ScreenshotMemoPaneFollowsTheGridAndTheSqlPanel) {
  const QString table = MakePeople();
  TfmKelmora& w = Window();
  ASSERT_TRUE(w.OpenFile(table));
  auto* memo = w.findChild<QPlainTextEdit*>(QStringLiteral("MemoField"));
  auto* grid = w.findChild<QTableView*>(QStringLiteral("xbGrd"));
  EXPECT_FALSE(memo->isVisible());  // the SQL panel is hidden
  w.SetSqlPanelVisible(true);
  ASSERT_TRUE(memo->isVisible());
  EXPECT_EQ(memo->toPlainText(), QStringLiteral("First customer.\nPays on time."));
  EXPECT_FALSE(w.findChild<QLabel*>(QStringLiteral("BlobField"))->isVisible());  // no picture field

  grid->setCurrentIndex(grid->model()->index(1, 2));
  EXPECT_EQ(memo->toPlainText(), QStringLiteral("Asks for discounts."));
  EXPECT_EQ(memo->toolTip(), QStringLiteral("NOTES"));
  grid->setCurrentIndex(grid->model()->index(2, 0));
  EXPECT_EQ(memo->toPlainText(), QString());
  grid->setCurrentIndex(grid->model()->index(0, 2));
  QApplication::processEvents();
  test::Shot(&w, QStringLiteral("memo-pane"));

  // Ctrl+Right and Ctrl+Left: the memo pane wider, then as it was.
  const int width = memo->width();
  memo->setFocus();
  QTest::keyClick(memo, Qt::Key_Right, Qt::ControlModifier);
  EXPECT_EQ(memo->width(), width + 24);
  QTest::keyClick(memo, Qt::Key_Left, Qt::ControlModifier);
  EXPECT_EQ(memo->width(), width);

  w.SetSqlPanelVisible(false);
  EXPECT_FALSE(memo->isVisible());
  w.CloseSource();
  w.SetSqlPanelVisible(true);
  EXPECT_FALSE(memo->isVisible());  // nothing open, nothing bound
}

TEST_F(BlobPanesTest, ScreenshotPicturePaneShowsPngAndOleBitmapAndNoPictureOtherwise) {
  const QImage png = TestPicture(QColor(0x2a, 0x7a, 0xd9), QColor(0xf2, 0xc1, 0x4e));
  const QImage bmp = TestPicture(QColor(0x3c, 0xb3, 0x71), QColor(0xd9, 0x4a, 0x6e));
  const std::string kBytes[] = {Encoded(png, "PNG"), OleWrapped(Encoded(bmp, "BMP")), std::string("not a picture at all"),
                                std::string()};
  const QString table = MakeTable(QStringLiteral("pictures.dbf"), TCreateDbfType::VFP3,
                                  {"TITLE;C;12;0", "PIC;G;4;0", "NOTE;M;4;0"}, 4, [&](TxbTable& t, int i) {
                                    static const char* const kTitles[] = {"png", "ole bitmap", "text", "empty"};
                                    t.FieldByName("TITLE").SetValue(TkmValue::Text(kTitles[i]));
                                    if (kBytes[i].empty()) return;
                                    auto out = t.CreateBlobStream(t.FieldByName("PIC"), TkmBlobMode::kWrite);
                                    out->Write(kBytes[i].data(), static_cast<int64_t>(kBytes[i].size()));
                                    out->Flush();
                                  });
  settings_->WriteString("ShowBlobAsBMP", "1");
  settings_->WriteString("ShowSQLPanel", "1");
  TfmKelmora& w = Window();
  ASSERT_TRUE(w.OpenFile(table));
  auto* picture = w.findChild<QLabel*>(QStringLiteral("BlobField"));
  auto* memo = w.findChild<QPlainTextEdit*>(QStringLiteral("MemoField"));
  auto* grid = w.findChild<QTableView*>(QStringLiteral("xbGrd"));
  auto* panes = w.findChild<TkmBlobPanes*>();
  ASSERT_NE(panes, nullptr);
  ASSERT_TRUE(picture->isVisible());
  EXPECT_TRUE(memo->isVisible());  // the first memo field is bound beside it
  EXPECT_EQ(panes->PictureBound()->Name(), "PIC");
  EXPECT_EQ(panes->Picture().convertToFormat(QImage::Format_RGB32), png);
  QApplication::processEvents();
  test::Shot(&w, QStringLiteral("picture-png"));

  grid->setCurrentIndex(grid->model()->index(1, 1));  // the picture column binds the picture pane
  EXPECT_EQ(panes->Picture().convertToFormat(QImage::Format_RGB32), bmp);
  EXPECT_FALSE(picture->pixmap().isNull());
  QApplication::processEvents();
  test::Shot(&w, QStringLiteral("picture-ole"));

  for (int row : {2, 3}) {
    grid->setCurrentIndex(grid->model()->index(row, 0));
    EXPECT_TRUE(picture->isVisible());
    EXPECT_TRUE(panes->Picture().isNull());
    EXPECT_EQ(picture->text(), QStringLiteral("no picture"));
  }
  EXPECT_TRUE(Shown(TkmMessageKind::kError).isEmpty());

  // Without ShowBlobAsBMP the pane stays away.
  settings_->WriteString("ShowBlobAsBMP", "0");
  grid->setCurrentIndex(grid->model()->index(0, 1));
  EXPECT_FALSE(picture->isVisible());
}

TEST(PictureOfBytes, ImagesInsideFieldBytes) {
  const QImage image = TestPicture(Qt::red, Qt::blue);
  EXPECT_EQ(PictureOfBytes(Encoded(image, "PNG")).size(), image.size());
  EXPECT_EQ(PictureOfBytes(OleWrapped(Encoded(image, "BMP"))).convertToFormat(QImage::Format_RGB32), image);
  EXPECT_EQ(PictureOfBytes(Encoded(image, "JPEG")).size(), image.size());
  EXPECT_TRUE(PictureOfBytes("GIF89a but nothing after").isNull());
  EXPECT_TRUE(PictureOfBytes({}).isNull());
}

}  // namespace
}  // namespace kelmora
