#pragma once
// Progress and Esc-abort for long work (index builds, packs, exports,
// filters on big tables). The work runs on the user-interface thread; the
// progress callback it is given shows a window-modal progress display after
// a short delay, keeps the window painting, and returns false once the user
// pressed Cancel or Esc, which makes the engine stop cleanly (ExbCancelled)
// and leave the table as it was. Cancelling never ends the process.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "dataset/data_set.h"

class QWidget;

namespace kelmora {

class TfrmProgress;

class TShowProgress : public QObject {
  Q_OBJECT

 public:
  // caption: what is being done ("Packing customers.dbf").
  TShowProgress(QWidget* parent, const QString& caption);
  ~TShowProgress() override;

  // The callback for data sets and engine work; valid while this object lives.
  TkmProgress Callback();
  // Asks the work to stop at its next check (the Cancel button, Esc, tests).
  void RequestCancel();
  bool Cancelled() const;
  // The display, once shown (null before the delay has passed).
  TfrmProgress* Window() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs work with a progress display and the wait cursor, with the status
// texts "Wait..." and "Ready". Returns true when the work finished, false
// when it was cancelled (ExbCancelled is caught here); other exceptions pass.
bool RunWithProgress(QWidget* parent, const QString& caption, const std::function<void(const TkmProgress&)>& work);

}  // namespace kelmora
