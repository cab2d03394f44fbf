#pragma once
// Progress and Esc-abort for long work (index builds, packs, exports,
// filters on big tables). The work runs on the user-interface thread; the
// progress callback it is given shows a window-modal progress display after
// a short delay, keeps the window painting, and returns false once the user
// pressed Cancel or Esc, which makes the engine stop cleanly (ExbCancelled)
// and leave the table as it was. Cancelling never ends the process.

#include <QDialog>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "dataset/data_set.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace kelmora {

// The progress display: what is being done, the current phase, a bar
// (done of total, or busy while the total is unknown) and Cancel. Window
// modal over its parent, so the rest of the program waits while it shows.
class TfrmProgress : public QDialog {
  Q_OBJECT

 public:
  TfrmProgress(QWidget* parent, const QString& caption);
  // total 0: the amount of work is unknown and the bar shows it is busy.
  void ShowPhase(const QString& phase, int64_t done, int64_t total);

  QLabel* lblCaption;
  QLabel* lblPhase;
  QProgressBar* pbWork;
  QPushButton* btnCancel;

 signals:
  void CancelRequested();

 protected:
  // Esc and closing the window ask for a cancel instead of hiding the
  // display of work that still runs.
  void reject() override;
};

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

// True while a progress display lives, i.e. work runs under it: requests
// from outside (a file handed over by a second copy) wait until it ends.
bool ProgressRunning();

// Where "Wait..." and "Ready" go (the main window's status bar); empty: nowhere.
void SetProgressStatusSink(std::function<void(const QString&)> sink);
// Whether Esc may stop work (the AllowBreakESC setting; on by default).
// Esc asks "ESC key was pressed. Cancel work?" first; Cancel stops at once.
void SetAllowBreakEsc(bool on);
// The delay before RunWithProgress's display appears (default 400 ms) and
// the least time between two rounds of painting and input (default 50 ms).
// Tests set both to 0 to make every report a round.
void SetProgressTiming(int showDelayMs, int pumpIntervalMs);

}  // namespace kelmora
