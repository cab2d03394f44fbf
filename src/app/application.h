#pragma once
// The program's application object. An exception that escapes an event
// handler (a menu command, a button, a key) reaches notify(), which hands it
// to the program's exception handler instead of letting it end the process:
// database and engine failures become error messages and the program goes
// on; only a fault of the program itself may end it, and only after asking.

#include <QApplication>
#include <exception>
#include <functional>
#include <string>

namespace kelmora {

enum class TkmExceptionAction {
  kIgnore,  // nothing to show (a cancel, a focus hiccup, a conversion the control reports itself)
  kShow,    // an error message; the program keeps running
  kFatal,   // the program's own state is in doubt: ask whether to close
};

struct TkmExceptionVerdict {
  TkmExceptionAction action = TkmExceptionAction::kIgnore;
  std::string text;  // the exception's message ("" for an unknown exception)
};

// What the handler does with e. Ignored: ExbCancelled and the silent abort,
// messages containing "cannot focus", conversion errors (std::invalid_argument,
// std::out_of_range: the standard library's text-to-number failures).
// Fatal: anything not derived from std::exception, and messages containing
// "System Error". Everything else derived from std::exception (engine and
// data set errors, std::bad_alloc, arithmetic errors) is shown.
TkmExceptionVerdict ClassifyException(std::exception_ptr e);

class TkmApplication : public QApplication {
  Q_OBJECT

 public:
  TkmApplication(int& argc, char** argv);
  ~TkmApplication() override;

  bool notify(QObject* receiver, QEvent* event) override;

  // Shows, ignores or escalates e as ClassifyException decides. Ignored
  // while closing and while a previous exception is being handled (its
  // message box runs events that may throw again).
  void HandleException(std::exception_ptr e);

  // The main window sets this while it closes.
  void SetClosing(bool closing) { closing_ = closing; }
  // Runs after the user agreed to close on a fatal error, before the
  // program ends with exit code 2 (the main window cancels an edit and
  // closes the current source there). Its own exceptions are swallowed.
  void SetFatalHook(std::function<void()> hook) { fatalHook_ = std::move(hook); }
  // How the program ends on a fatal error; by default the event loop ends
  // with the code (or the process, when no loop runs). Tests replace it.
  void SetExitHook(std::function<void(int code)> hook) { exitHook_ = std::move(hook); }

  static TkmApplication* Instance();

 private:
  bool closing_ = false;
  bool handling_ = false;
  std::function<void()> fatalHook_;
  std::function<void(int)> exitHook_;
};

}  // namespace kelmora
