#pragma once
// The four kinds of message the program shows (information, warning, error,
// Yes/No question) behind one small interface, so tests answer from a script
// and nothing blocks in exec(). "#13" in a text becomes a line break.

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace kelmora {

enum class TkmMessageKind { kInformation, kWarning, kError, kQuestion };
enum class TkmAnswer { kYes, kNo, kCancel };

class TkmMessages {
 public:
  virtual ~TkmMessages() = default;
  // Shows text; for kQuestion returns true on Yes. title empty: "Kelmora".
  virtual bool Show(TkmMessageKind kind, const QString& text, const QString& title = {}) = 0;

  void Information(const QString& text) { Show(TkmMessageKind::kInformation, text); }
  void Warning(const QString& text) { Show(TkmMessageKind::kWarning, text); }
  void Error(const QString& text, const QString& title = {}) { Show(TkmMessageKind::kError, text, title); }
  bool Confirm(const QString& text) { return Show(TkmMessageKind::kQuestion, text); }
  // A question with Yes, No and Cancel; without its own boxes a messenger
  // asks Yes/No (a script answers it as it answers Confirm).
  virtual TkmAnswer AskYesNoCancel(const QString& text) {
    return Show(TkmMessageKind::kQuestion, text) ? TkmAnswer::kYes : TkmAnswer::kNo;
  }
};

// Message boxes over a parent window.
class TkmMessageBoxes : public TkmMessages {
 public:
  explicit TkmMessageBoxes(QWidget* parent = nullptr) : parent_(parent) {}
  bool Show(TkmMessageKind kind, const QString& text, const QString& title = {}) override;
  TkmAnswer AskYesNoCancel(const QString& text) override;
  void SetParent(QWidget* parent) { parent_ = parent; }

 private:
  QWidget* parent_;
};

// For tests: records every message and answers questions from a list
// (default No when the list runs out).
class TkmScriptedMessages : public TkmMessages {
 public:
  struct Shown {
    TkmMessageKind kind;
    QString text;
    QString title;
  };
  bool Show(TkmMessageKind kind, const QString& text, const QString& title = {}) override;
  QList<Shown> shown;
  QList<bool> answers;
};

// The program-wide messenger (the main window installs message boxes, tests
// a script). Never null after the first call.
TkmMessages& Messages();
void SetMessages(TkmMessages* messages);  // not owned; null restores the default boxes

// "#13" → line break, "#9" → tab.
QString ExpandMessageText(QString text);

}  // namespace kelmora
