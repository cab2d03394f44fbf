/*
 * Keeps the language's window captions in one shared map and puts them on a window and its parts.
 * KeepCaption stores a part's current caption under a dynamic property. ApplyFormTexts first
 * stores the window's title under a second property. It then looks up the window's section by
 * object name and, for each descendant carrying the English property, sets the language's text for
 * the part's object name or falls back to the English one. SetFormTexts only replaces the map, so
 * ApplyFormTexts must run again before shown windows change.
 */
#include "app/form_texts.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QVariant>
#include <QWidget>

namespace kelmora {
namespace {

constexpr const char* kEnglish = "kmEnglishCaption";
constexpr const char* kEnglishTitle = "kmEnglishTitle";

// A function-local static, built on first use, shared by SetFormTexts, FormTexts and
// ApplyFormTexts.
TkmFormTexts& Forms() {
  static TkmFormTexts forms;
  return forms;
}

// A part of any other type gives an empty caption, and SetCaption leaves it unchanged.
QString CaptionOf(QObject* part) {
  if (auto* menu = qobject_cast<QMenu*>(part)) return menu->title();
  if (auto* action = qobject_cast<QAction*>(part)) return action->text();
  if (auto* button = qobject_cast<QAbstractButton*>(part)) return button->text();
  if (auto* label = qobject_cast<QLabel*>(part)) return label->text();
  return {};
}

void SetCaption(QObject* part, const QString& text) {
  if (auto* menu = qobject_cast<QMenu*>(part)) {
    menu->setTitle(text);
  } else if (auto* action = qobject_cast<QAction*>(part)) {
    action->setText(text);
  } else if (auto* button = qobject_cast<QAbstractButton*>(part)) {
    button->setText(text);
  } else if (auto* label = qobject_cast<QLabel*>(part)) {
    label->setText(text);
  }
}

}  // namespace

void SetFormTexts(TkmFormTexts forms) { Forms() = std::move(forms); }
const TkmFormTexts& FormTexts() { return Forms(); }

void KeepCaption(QObject* part) { part->setProperty(kEnglish, CaptionOf(part)); }

void ApplyFormTexts(QWidget* form) {
  // The English title is recorded only on the first call, so later calls restore the original
  // title rather than a translated one.
  if (!form->property(kEnglishTitle).isValid()) form->setProperty(kEnglishTitle, form->windowTitle());
  const auto section = Forms().find(form->objectName().toStdString());
  auto override = [&](const QString& name) -> const std::string* {
    if (section == Forms().end()) return nullptr;
    auto it = section->second.find(name.toStdString());
    // An empty value in the language file counts as missing, so the English caption shows.
    return it == section->second.end() || it->second.empty() ? nullptr : &it->second;
  };
  const std::string* title = override(QStringLiteral("Caption"));
  form->setWindowTitle(title ? QString::fromStdString(*title) : form->property(kEnglishTitle).toString());
  for (QObject* part : form->findChildren<QObject*>()) {
    const QVariant english = part->property(kEnglish);
    if (!english.isValid()) continue;
    // A part without an object name cannot be looked up and always gets its English caption.
    const std::string* text = part->objectName().isEmpty() ? nullptr : override(part->objectName());
    SetCaption(part, text ? QString::fromStdString(*text) : english.toString());
  }
}

}  // namespace kelmora
