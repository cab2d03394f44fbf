/*
 * Reads and writes the program's font as four settings keys and runs the font dialog with an extra
 * Apply button. ReadProgramFont starts from the system's general font and replaces its family,
 * size and style with what the keys hold; any key that is missing or unreadable gets the system
 * font's value, or 0, written back. WriteProgramFont stores a font in the same keys. Both read the
 * height through StoredHeight.
 */
#include "app/program_font.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QPushButton>
#include <charconv>
#include <string>

#include "app/system_facts.h"
#include "settings/km_ini_file.h"

namespace kelmora {
namespace {

constexpr int kBold = 1, kItalic = 2, kUnderline = 4, kStrikeOut = 8;

// Succeeds only when the whole text is a number: "12" gives 12, while "12pt" fails and the caller
// writes its default.
bool ReadInt(const std::string& text, int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Face names are limited to 31 characters where the settings came from.
QString FaceName(const QFont& font) { return font.family().left(31); }

// pointSizeF is -1 for a font sized in pixels, so QFontInfo supplies the point size it actually
// resolved to.
int StoredHeight(const QFont& font) {
  if (font.pointSizeF() > 0) return FontHeightFromPoints(font.pointSizeF());
  return FontHeightFromPoints(QFontInfo(font).pointSizeF());
}

}  // namespace

QFont ReadProgramFont(TkmIniFile& settings) {
  const QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  QFont font = system;
  const std::string name = settings.ReadString("FontName");
  if (name.empty()) {
    settings.WriteString("FontName", FaceName(system).toStdString());
  } else {
    font.setFamily(QString::fromStdString(name));
  }
  int height = 0;
  // A height of 0 counts as unreadable, so the system font's height replaces it.
  if (!ReadInt(settings.ReadString("FontHeight"), height) || height == 0) {
    height = StoredHeight(system);
    settings.WriteString("FontHeight", std::to_string(height));
  }
  // Negative heights are pixels at 96 dots per inch and positive ones
  // points, as the settings file has always stored them; as points the
  // size is the same on a screen of any density.
  font.setPointSizeF(height < 0 ? PointsFromFontHeight(height) : height);
  int style = 0;
  // Four bits can only make 0 to 15; for example, 5 is bold plus underline.
  if (!ReadInt(settings.ReadString("FontStyle"), style) || style < 0 || style > 15) {
    style = 0;
    settings.WriteString("FontStyle", "0");
  }
  font.setBold(style & kBold);
  font.setItalic(style & kItalic);
  font.setUnderline(style & kUnderline);
  font.setStrikeOut(style & kStrikeOut);
  // The key is only created when absent; its value is never read here.
  if (settings.ReadString("FontCharset").empty()) settings.WriteString("FontCharset", "0");
  return font;
}

void WriteProgramFont(TkmIniFile& settings, const QFont& font) {
  // Bold and italic give 1 | 2 = 3.
  int style = (font.bold() ? kBold : 0) | (font.italic() ? kItalic : 0) | (font.underline() ? kUnderline : 0) |
              (font.strikeOut() ? kStrikeOut : 0);
  settings.WriteString("FontName", FaceName(font).toStdString());
  settings.WriteString("FontHeight", std::to_string(StoredHeight(font)));
  settings.WriteString("FontStyle", std::to_string(style));
  if (settings.ReadString("FontCharset").empty()) settings.WriteString("FontCharset", "0");
}

bool ExecFontDialog(QWidget* parent, const QFont& initial, const std::function<void(const QFont&)>& apply) {
  QFontDialog dialog(initial, parent);
  // The desktop's own font dialogs cannot take an extra button.
  dialog.setOption(QFontDialog::DontUseNativeDialog);
  // If the dialog holds no button box, there is no Apply button, and only OK applies the font.
  if (auto* buttons = dialog.findChild<QDialogButtonBox*>()) {
    QPushButton* applyButton = buttons->addButton(QDialogButtonBox::Apply);
    QObject::connect(applyButton, &QPushButton::clicked, &dialog, [&] { apply(dialog.currentFont()); });
  }
  if (dialog.exec() != QDialog::Accepted) return false;
  // OK applies the font again even if Apply already passed the same one.
  apply(dialog.selectedFont());
  return true;
}

}  // namespace kelmora
