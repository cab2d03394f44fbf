/*
 * Shows information, warning, error and question texts through whichever messenger Messages()
 * returns. That is the one installed with SetMessages, or a lazily created set of boxes with no
 * parent. TkmMessageBoxes builds a modal QMessageBox for each call. TkmScriptedMessages only
 * records each message and answers questions from its answer list. Both pass text through
 * ExpandMessageText before it is shown or recorded.
 */
#include "app/message_box.h"

#include <QMessageBox>

namespace kelmora {
namespace {

// Set by SetMessages and not owned; while it is null, Messages() falls back to the default boxes.
TkmMessages* installed = nullptr;

// Created on first use as a function-local static with no parent window, and kept until program
// exit.
TkmMessageBoxes& DefaultBoxes() {
  static TkmMessageBoxes boxes;
  return boxes;
}

}  // namespace

// A question returns straight from exec(), with Yes as default and No on Escape. Every other kind
// falls through to a single Ok button and returns true, also when the box is just closed.
bool TkmMessageBoxes::Show(TkmMessageKind kind, const QString& text, const QString& title) {
  QMessageBox box(parent_);
  box.setWindowTitle(title.isEmpty() ? QStringLiteral("Kelmora") : title);
  box.setText(ExpandMessageText(text));
  // Long database messages keep their line breaks; plain text so that a
  // file name with "<" is not read as markup.
  box.setTextFormat(Qt::PlainText);
  switch (kind) {
    case TkmMessageKind::kInformation:
      box.setIcon(QMessageBox::Information);
      break;
    case TkmMessageKind::kWarning:
      box.setIcon(QMessageBox::Warning);
      break;
    case TkmMessageKind::kError:
      box.setIcon(QMessageBox::Critical);
      break;
    case TkmMessageKind::kQuestion:
      box.setIcon(QMessageBox::Question);
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton(QMessageBox::Yes);
      box.setEscapeButton(QMessageBox::No);
      return box.exec() == QMessageBox::Yes;
  }
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
  return true;
}

// Escape, closing the box or any result other than Yes and No counts as Cancel.
TkmAnswer TkmMessageBoxes::AskYesNoCancel(const QString& text) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Kelmora"), ExpandMessageText(text),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, parent_);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::Yes);
  box.setEscapeButton(QMessageBox::Cancel);
  switch (box.exec()) {
    case QMessageBox::Yes: return TkmAnswer::kYes;
    case QMessageBox::No: return TkmAnswer::kNo;
    default: return TkmAnswer::kCancel;
  }
}

// Records the expanded text and the resolved title. Each question takes the first scripted answer,
// so answers are used in call order.
bool TkmScriptedMessages::Show(TkmMessageKind kind, const QString& text, const QString& title) {
  shown.append({kind, ExpandMessageText(text), title.isEmpty() ? QStringLiteral("Kelmora") : title});
  if (kind != TkmMessageKind::kQuestion) return true;
  return answers.isEmpty() ? false : answers.takeFirst();
}

TkmMessages& Messages() { return installed != nullptr ? *installed : DefaultBoxes(); }

void SetMessages(TkmMessages* messages) { installed = messages; }

// Takes the text by value and replaces every occurrence in that copy, so "a#13b#9c" becomes a,
// line break, b, tab, c.
QString ExpandMessageText(QString text) {
  text.replace(QLatin1String("#13"), QLatin1String("\n"));
  text.replace(QLatin1String("#9"), QLatin1String("\t"));
  return text;
}

}  // namespace kelmora
