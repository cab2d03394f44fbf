// A stand-in for a second copy of the program in the single-instance tests.
//   instance_peer listen <marker>          listens; prints "listening", then
//                                           "received:<file>" per hand-over
//                                           (answers opened when file is non-empty);
//                                           ends after receiving "quit"
//   instance_peer handover <marker> <file> prints "answered:<0|1>" and exits 0,
//                                           or "no answer" and exits 1
//   instance_peer claim <marker> <file>    the start-up sequence; prints
//                                           "first", "handed:<0|1>" or "alone",
//                                           and as the first copy serves like listen
// Every line is flushed at once: the tests read them while the peer runs.
#include <QCoreApplication>
#include <cstdio>

#include "app/single_instance.h"

namespace {

void Say(const QString& line) {
  std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
  std::fflush(stdout);
}

int Serve(kelmora::TkmSingleInstance& instance) {
  instance.SetReceiver([](const QString& file) {
    Say(QStringLiteral("received:") + file);
    if (file == QLatin1String("quit")) QCoreApplication::quit();
    return !file.isEmpty();
  });
  return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 3) return 64;
  kelmora::TkmSingleInstance instance(args[2].toInt());
  const QString mode = args[1];
  const QString file = args.size() > 3 ? args[3] : QString();
  if (mode == QLatin1String("listen")) {
    if (!instance.Listen()) {
      Say(QStringLiteral("not listening"));
      return 1;
    }
    Say(QStringLiteral("listening"));
    return Serve(instance);
  }
  if (mode == QLatin1String("handover")) {
    bool opened = false;
    if (!instance.HandOver(file, &opened)) {
      Say(QStringLiteral("no answer"));
      return 1;
    }
    Say(QStringLiteral("answered:%1").arg(opened ? 1 : 0));
    return 0;
  }
  if (mode == QLatin1String("claim")) {
    bool opened = false;
    switch (instance.Claim(file, &opened)) {
      case kelmora::TkmInstanceRole::kFirst:
        Say(QStringLiteral("first"));
        return Serve(instance);
      case kelmora::TkmInstanceRole::kHandedOver:
        Say(QStringLiteral("handed:%1").arg(opened ? 1 : 0));
        return 0;
      case kelmora::TkmInstanceRole::kAlone:
        Say(QStringLiteral("alone"));
        return 2;
    }
  }
  return 64;
}
