#include "app/progress.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "app/core/app_texts.h"
#include "app/message_box.h"
#include "engine/file/progress.h"

namespace kelmora {
namespace {

// Work reports at most every few thousand records; painting and input are
// served at this pace, not on every report, so the pumping costs the work
// next to nothing and the window still answers within a blink.
int pumpIntervalMs = 50;
constexpr int kPumpBudgetMs = 20;

std::function<void(const QString&)>& StatusSink() {
  static std::function<void(const QString&)> sink;
  return sink;
}
bool allowBreakEsc = true;
int showDelayMs = 400;
int running = 0;

void ShowStatus(const QString& text) {
  if (StatusSink()) StatusSink()(text);
}

bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::Drop:
      return true;
    default:
      return false;
  }
}

// The top-level widget an event goes to (key and mouse input reaches the
// native window first, then the widget in it).
QWidget* WindowOf(QObject* object) {
  if (object->isWidgetType()) return static_cast<QWidget*>(object)->window();
  if (object->isWindowType())
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->windowHandle() == object) return top;
  return nullptr;
}

}  // namespace

// --- TfrmProgress ---------------------------------------------------------------

TfrmProgress::TfrmProgress(QWidget* parent, const QString& caption) : QDialog(parent) {
  setObjectName(QStringLiteral("frmProgress"));
  setWindowTitle(QStringLiteral("Kelmora"));
  setWindowModality(Qt::WindowModal);
  lblCaption = new QLabel(caption, this);
  lblCaption->setObjectName(QStringLiteral("lblCaption"));
  QFont bold = lblCaption->font();
  bold.setBold(true);
  lblCaption->setFont(bold);
  lblPhase = new QLabel(this);
  lblPhase->setObjectName(QStringLiteral("lblPhase"));
  pbWork = new QProgressBar(this);
  pbWork->setObjectName(QStringLiteral("pbWork"));
  pbWork->setRange(0, 0);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  btnCancel = buttons->button(QDialogButtonBox::Cancel);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  connect(btnCancel, &QPushButton::clicked, this, &TfrmProgress::CancelRequested);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblCaption);
  layout->addWidget(lblPhase);
  layout->addWidget(pbWork);
  layout->addWidget(buttons);
  // Wide enough that a long table name does not make the window jump as
  // the phase texts change.
  setMinimumWidth(fontMetrics().averageCharWidth() * 50);
}

void TfrmProgress::ShowPhase(const QString& phase, int64_t done, int64_t total) {
  const QLocale locale;
  const QString doneText = locale.toString(static_cast<qlonglong>(done));
  lblPhase->setText(total > 0 ? QStringLiteral("%1: %2 of %3").arg(phase, doneText, locale.toString(static_cast<qlonglong>(total)))
                              : (done > 0 ? QStringLiteral("%1: %2").arg(phase, doneText) : phase));
  if (total > 0) {
    // The bar counts in per mille so that totals beyond int still fit.
    pbWork->setRange(0, 1000);
    pbWork->setValue(static_cast<int>(std::clamp<int64_t>(done * 1000 / total, 0, 1000)));
  } else {
    pbWork->setRange(0, 0);
  }
}

void TfrmProgress::reject() { emit CancelRequested(); }

// --- TShowProgress --------------------------------------------------------------

struct TShowProgress::Impl : QObject {
  Impl(TShowProgress* owner, QWidget* parent, QString caption)
      : owner(owner), parent(parent), caption(std::move(caption)) {
    clock.start();
    qApp->installEventFilter(this);
    ++running;
  }
  ~Impl() override {
    --running;
    qApp->removeEventFilter(this);
  }

  bool Step(std::string_view phase, int64_t done, int64_t total);
  void ShowWindow();
  bool eventFilter(QObject* watched, QEvent* event) override;

  TShowProgress* owner;
  QPointer<QWidget> parent;
  QString caption;
  std::unique_ptr<TfrmProgress> window;
  QElapsedTimer clock;
  QElapsedTimer sincePump;
  bool cancelled = false;
  bool escPressed = false;
  QString phaseText;
  int64_t phaseTotal = 0;
};

// While work runs on this thread, the rest of the program must not start
// other commands under it: input to the program's windows is swallowed and
// Esc turns into a request to stop. The progress display, and any modal
// question the work itself asks, get their input as usual.
bool TShowProgress::Impl::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  const bool escKey = (type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride) &&
                      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
  // Esc held down repeats; the repeats would answer the Esc question (or a
  // question of the work) with No before the user has read it.
  if (escKey && static_cast<QKeyEvent*>(event)->isAutoRepeat()) return true;
  QWidget* top = WindowOf(watched);
  const bool ownDisplay = top != nullptr && top == window.get();
  if (top != nullptr && !ownDisplay && top->isModal()) return false;
  if (escKey) {
    if (type == QEvent::KeyPress && allowBreakEsc) escPressed = true;
    return true;
  }
  if (ownDisplay) return false;
  if (IsUserInput(type)) return true;
  if (type == QEvent::Close && event->spontaneous() && top != nullptr) {
    event->ignore();
    return true;
  }
  return false;
}

void TShowProgress::Impl::ShowWindow() {
  window = std::make_unique<TfrmProgress>(parent, caption);
  QObject::connect(window.get(), &TfrmProgress::CancelRequested, this, [this] { owner->RequestCancel(); });
  window->ShowPhase(phaseText, 0, phaseTotal);
  window->show();
}

bool TShowProgress::Impl::Step(std::string_view phase, int64_t done, int64_t total) {
  if (cancelled) return false;
  const QString text = QString::fromUtf8(phase.data(), static_cast<qsizetype>(phase.size()));
  // A phase names its total when it begins; its steps report 0 for it.
  if (text != phaseText || done == 0) {
    phaseText = text;
    phaseTotal = total;
  } else if (total > 0) {
    phaseTotal = total;
  }
  if (!window && clock.elapsed() >= showDelayMs) ShowWindow();
  if (!sincePump.isValid() || sincePump.elapsed() >= pumpIntervalMs) {
    if (window) window->ShowPhase(phaseText, done, phaseTotal);
    QCoreApplication::processEvents(QEventLoop::AllEvents, kPumpBudgetMs);
    sincePump.start();
  }
  if (escPressed && !cancelled) {
    escPressed = false;
    // The question wants the ordinary pointer, not the wait cursor.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    const bool stop = Messages().Confirm(QString::fromStdString(AppText("kmEscPressed", "ESC key was pressed. Cancel work?")));
    QApplication::restoreOverrideCursor();
    if (stop) owner->RequestCancel();
  }
  return !cancelled;
}

TShowProgress::TShowProgress(QWidget* parent, const QString& caption)
    : impl_(std::make_unique<Impl>(this, parent, caption)) {}

TShowProgress::~TShowProgress() = default;

TkmProgress TShowProgress::Callback() {
  Impl* impl = impl_.get();
  return [impl](std::string_view phase, int64_t done, int64_t total) { return impl->Step(phase, done, total); };
}

void TShowProgress::RequestCancel() {
  impl_->cancelled = true;
  if (impl_->window) impl_->window->btnCancel->setEnabled(false);
}

bool TShowProgress::Cancelled() const { return impl_->cancelled; }

TfrmProgress* TShowProgress::Window() const { return impl_->window.get(); }

// --- RunWithProgress ------------------------------------------------------------

bool RunWithProgress(QWidget* parent, const QString& caption, const std::function<void(const TkmProgress&)>& work) {
  struct WaitState {
    WaitState() {
      QApplication::setOverrideCursor(Qt::WaitCursor);
      ShowStatus(QStringLiteral("Wait..."));
    }
    ~WaitState() {
      QApplication::restoreOverrideCursor();
      ShowStatus(QStringLiteral("Ready"));
    }
  } waitState;
  TShowProgress progress(parent, caption);
  try {
    work(progress.Callback());
  } catch (const ExbCancelled&) {
    return false;
  }
  return true;
}

bool ProgressRunning() { return running > 0; }

void SetProgressStatusSink(std::function<void(const QString&)> sink) { StatusSink() = std::move(sink); }

void SetAllowBreakEsc(bool on) { allowBreakEsc = on; }

void SetProgressTiming(int showDelay, int pumpInterval) {
  showDelayMs = showDelay;
  pumpIntervalMs = pumpInterval;
}

}  // namespace kelmora
