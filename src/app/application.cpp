/*
 * Turns exceptions that escape Qt event delivery into one of three outcomes: ignored, shown as an
 * error, or fatal with an offer to close. notify catches anything a receiver throws and hands it
 * to HandleException, which asks ClassifyException for a verdict and then shows a message or, once
 * the user confirms, runs the fatal hook and ends with code 2. The handling_ and closing_ flags
 * make it drop further exceptions while a message is up or once closing has begun.
 */
#include "app/application.h"

#include <QThread>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "app/core/app_texts.h"
#include "app/message_box.h"
#include "dataset/data_set.h"
#include "engine/file/errors.h"
#include "engine/file/progress.h"

namespace kelmora {

// The order of the catches decides the verdict: cancel, abort and the two standard logic errors
// are ignored before the general std::exception case; for example, a std::runtime_error saying
// "System Error in read" is fatal, and anything not derived from std::exception is fatal with
// empty text.
TkmExceptionVerdict ClassifyException(std::exception_ptr e) {
  using A = TkmExceptionAction;
  try {
    std::rethrow_exception(e);
  } catch (const ExbCancelled& x) {
    return {A::kIgnore, x.what()};
  } catch (const ExbAbort& x) {
    return {A::kIgnore, x.what()};
  } catch (const std::invalid_argument& x) {
    return {A::kIgnore, x.what()};
  } catch (const std::out_of_range& x) {
    return {A::kIgnore, x.what()};
  } catch (const std::exception& x) {
    const std::string text = x.what();
    // Checked before "System Error", so a text holding both phrases is ignored.
    if (text.find("cannot focus") != std::string::npos) return {A::kIgnore, text};
    if (text.find("System Error") != std::string::npos) return {A::kFatal, text};
    return {A::kShow, text};
  } catch (...) {
    return {A::kFatal, ""};
  }
}

TkmApplication::TkmApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // Lower case as the program's folders are (~/.config/kelmora), so paths
  // Qt derives from the name agree with them. No display name: Qt would
  // append it to every window caption, and the main window composes its
  // caption itself.
  setApplicationName(QStringLiteral("kelmora"));
  setDesktopFileName(QStringLiteral("kelmora"));
}

TkmApplication::~TkmApplication() = default;

TkmApplication* TkmApplication::Instance() { return qobject_cast<TkmApplication*>(QCoreApplication::instance()); }

bool TkmApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    HandleException(std::current_exception());
    return false;
  }
}

void TkmApplication::HandleException(std::exception_ptr e) {
  // A message box runs its own event loop, and notify can catch again inside it; those exceptions
  // are dropped instead of stacking dialogs.
  if (closing_ || handling_) return;
  const TkmExceptionVerdict verdict = ClassifyException(e);
  if (verdict.action == TkmExceptionAction::kIgnore) return;
  handling_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{handling_};
  const QString text = QString::fromStdString(verdict.text);
  if (verdict.action == TkmExceptionAction::kShow) {
    Messages().Error(text);
    return;
  }
  const std::string question = FormatMessage(
      AppText("kmFatalError", "Fatal error:#13%s#13Do you want to close program?"),
      {verdict.text.empty() ? std::string("Unknown exception") : verdict.text});
  if (!Messages().Confirm(QString::fromStdString(question))) return;
  closing_ = true;
  if (fatalHook_) {
    try {
      fatalHook_();
    } catch (...) {
      // Closing down after a fault; a second failure changes nothing.
    }
  }
  // An exit hook replaces both ways of ending; otherwise a running event loop is told to exit with
  // 2, and outside any loop the process exits directly.
  if (exitHook_) {
    exitHook_(2);
  } else if (QThread::currentThread()->loopLevel() > 0) {
    QCoreApplication::exit(2);
  } else {
    std::exit(2);
  }
}

}  // namespace kelmora
