#include "app/paint_report.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMouseEvent>
#include <QTimer>
#include <cstdio>

#include "app/grid_model.h"
#include "app/grid_view.h"

namespace kelmora {

namespace {

class TkmPaintReport : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::Wheel:
        Input();
        break;
      case QEvent::MouseMove:
        if (static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton) Input();
        break;
      case QEvent::Paint:
        if (waiting_ && watched->parent()) {
          if (auto* grid = qobject_cast<TkmGrid*>(watched->parent()); grid && watched == grid->viewport()) {
            // Posted behind the paint, so the time covers the whole of it.
            waiting_ = false;
            QTimer::singleShot(0, this, [this, grid] { Report(grid); });
          }
        }
        break;
      default: break;
    }
    return false;
  }

 private:
  void Input() {
    // One event of a press, drag and release sequence restarts the clock:
    // each is answered by its own paint.
    since_.start();
    waiting_ = true;
  }
  void Report(TkmGrid* grid) {
    const int first = grid->rowAt(0);
    int last = grid->rowAt(grid->viewport()->height() - 1);
    if (last < 0) last = grid->model() ? grid->model()->rowCount() - 1 : first;
    // Rows of the table, wherever the grid's window of rows stands.
    const int64_t start = grid->GridModel() != nullptr ? grid->GridModel()->WindowStart() : 0;
    std::fprintf(stderr, "kelmora: grid shows rows %lld-%lld, painted %lld ms after the input\n",
                 static_cast<long long>(start + first + 1), static_cast<long long>(start + last + 1),
                 static_cast<long long>(since_.elapsed()));
    std::fflush(stderr);
  }

  QElapsedTimer since_;
  bool waiting_ = false;
};

}  // namespace

void InstallPaintReport(QApplication& app) {
  if (qEnvironmentVariable("KELMORA_PAINT_REPORT") != QStringLiteral("1")) return;
  app.installEventFilter(new TkmPaintReport(&app));
}

}  // namespace kelmora
