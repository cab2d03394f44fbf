// kelmora: the desktop program. Finds the service directory and the
// settings, hands the start file to a running copy when only one copy may
// run, loads the history on a thread of its own and shows the main window.
//
// For scripts and the start-up measurement: KELMORA_STARTUP_REPORT=1 prints
// "kelmora: window ready with table in N ms" (time since the process
// started) once the window is shown with its start file open (or
// "kelmora: handed over to the running copy (table open: 1)"), and
// KELMORA_QUIT_AFTER_START=1 ends the program right after the start.

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <unistd.h>

#include "app/application.h"
#include "app/core/app_texts.h"
#include "app/qt_texts.h"
#include "app/core/history.h"
#include "app/core/startup.h"
#include "app/icons.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "app/single_instance.h"
#include "app/system_facts.h"
#include "settings/km_ini_file.h"
#include "settings/registry.h"
#include "settings/service_dir.h"

namespace {

using namespace kelmora;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Milliseconds since the kernel started this process; -1 when unknown.
// The process's start time is field 22 of /proc/self/stat, in clock ticks
// since boot, which CLOCK_BOOTTIME also counts from.
double MillisecondsSinceProcessStart() {
  QFile stat(QStringLiteral("/proc/self/stat"));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray text = stat.readAll();
  // The command name (field 2) may hold blanks; count fields after its ')'.
  const int close = text.lastIndexOf(')');
  if (close < 0) return -1;
  const QList<QByteArray> fields = text.mid(close + 2).split(' ');
  if (fields.size() < 20) return -1;
  bool ok = false;
  const double startTicks = fields[19].toDouble(&ok);  // field 22 overall
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  timespec now{};
  if (!ok || ticksPerSecond <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1;
  const double nowMs = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
  return nowMs - startTicks * 1000.0 / ticksPerSecond;
}

bool EnvFlag(const char* name) { return qEnvironmentVariable(name) == QStringLiteral("1"); }

}  // namespace

int main(int argc, char** argv) {
  QElapsedTimer sinceMain;
  sinceMain.start();
  TkmApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Kelmora"));
  QCoreApplication::setApplicationVersion(QStringLiteral(KELMORA_VERSION));
  QGuiApplication::setDesktopFileName(QStringLiteral("kelmora"));
  QApplication::setWindowIcon(KmAppIcon());

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Kelmora: a desktop explorer for xBase (DBF) tables."));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("file-or-folder"), QStringLiteral("A table to open or a folder to start in."));
  parser.process(app);

  std::vector<std::string> args;
  for (const QString& arg : parser.positionalArguments()) args.push_back(arg.toStdString());
  const TkmStartArgs start = ParseStartArgs(args, QDir::currentPath().toStdString());
  if (start.mode == TkmStartMode::kHidden) return 0;  // there is no lister plug-in to serve here
  if (start.mode == TkmStartMode::kListerProxy) {
    Messages().Error(AppQText("kmNoProxy", "The lister plug-in mode is not available on this system."));
    return 1;
  }

  // The service directory: the store that remembers it lives in the
  // per-user configuration folder, which exists whatever else fails.
  const QString configFolder =
      QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/kelmora");
  QDir().mkpath(configFolder);
  std::optional<TdyRegistry> store;
  try {
    store.emplace((configFolder + QStringLiteral("/registry.ini")).toStdString(),
                  QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString());
  } catch (const std::exception& e) {
    Messages().Warning(Q(e.what()));  // the service directory is then found without the store
  }
  TkmServiceDirEnv env;
  env.exeFolder = QCoreApplication::applicationDirPath().toStdString();
  env.configFolder = configFolder.toStdString();
  env.tempFolder = QDir::tempPath().toStdString();
  env.store = store ? &*store : nullptr;
  const TkmServiceDir serviceDir = ResolveServiceDirectory(env);
  for (const std::string& note : serviceDir.notes) Messages().Warning(Q(note));

  int marker = 0;
  try {
    marker = InstanceMarker(VersionText());
  } catch (const std::exception& e) {
    Messages().Error(AppQText("kmInvalidVersion", kInvalidVersion) + QLatin1Char('\n') + Q(e.what()));
    return 1;
  }

  // The history loads while the settings and the window are made; the
  // window waits for it at its first activation.
  const std::string documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
  TkmHistory history(serviceDir.folder);
  std::shared_future<void> historyLoaded =
      LoadHistoryInBackground(history, documents.empty() ? QDir::homePath().toStdString() : documents,
                              {documents + "/Kelmora/"})
          .share();

  std::unique_ptr<TkmIniFile> settings;
  try {
    settings = std::make_unique<TkmIniFile>("Kelmora", serviceDir.iniFile, CurrentSystemFacts());
  } catch (const std::exception& e) {
    Messages().Error(AppQText("kmIniCreateError", "Unable to create INI file:") + QLatin1Char('\n') +
                     Q(serviceDir.iniFile) + QLatin1Char('\n') + Q(e.what()));
    historyLoaded.wait();
    return 1;
  }
  if (!settings->RecoveryNote().empty()) Messages().Warning(Q(settings->RecoveryNote()));
  if (!settings->ValueExists("AllowBreakESC")) settings->WriteString("AllowBreakESC", "1");

  std::unique_ptr<TkmSingleInstance> instance;
  if (settings->ReadFlag("OnlyOneCopy") && start.mode == TkmStartMode::kNormal) {
    instance = std::make_unique<TkmSingleInstance>(marker);
    bool opened = false;
    if (instance->Claim(Q(start.startFile), &opened) == TkmInstanceRole::kHandedOver) {
      if (EnvFlag("KELMORA_STARTUP_REPORT")) {
        std::fprintf(stderr, "kelmora: handed over to the running copy (table open: %d)\n", opened ? 1 : 0);
      }
      historyLoaded.wait();
      return 0;
    }
  }

  // A restart starts the new copy only after this one stopped listening,
  // so that it does not hand its file back to the copy that is ending.
  std::optional<std::pair<QString, QStringList>> restart;
  TkmWindowSetup setup;
  setup.settings = settings.get();
  setup.history = &history;
  setup.historyLoaded = historyLoaded;
  setup.programFolder = QCoreApplication::applicationDirPath().toStdString() + "/";
  setup.settingsFolder = serviceDir.folder;
  setup.fallbackFolder = env.tempFolder;
  setup.startFile = start.startFile;
  setup.startFolder = start.startFolder;
  setup.badArgument = start.badArgument;
  setup.startDetached = [&restart](const QString& program, const QStringList& arguments) {
    restart.emplace(program, arguments);
    return true;
  };

  TfmKelmora window(std::move(setup));
  TkmMessageBoxes boxes(&window);
  SetMessages(&boxes);
  app.SetFatalHook([&window] { window.CloseSource(); });
  if (instance) {
    instance->SetReceiver([&window](const QString& file) {
      // Back from the task bar, without losing a maximized state.
      window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
      window.show();
      window.raise();
      window.activateWindow();
      if (!file.isEmpty() && QFileInfo(file).isFile() && file != window.OpenFileName()) window.OpenFile(file);
      return window.IsFileOpen();
    });
  }

  const bool report = EnvFlag("KELMORA_STARTUP_REPORT");
  const bool quitAfterStart = EnvFlag("KELMORA_QUIT_AFTER_START");
  QObject::connect(&window, &TfmKelmora::StartupFinished, &window, [&](bool fileOpen) {
    if (report) {
      double ms = MillisecondsSinceProcessStart();
      if (ms < 0) ms = static_cast<double>(sinceMain.elapsed());
      std::fprintf(stderr, "kelmora: window ready%s in %.0f ms\n", fileOpen ? " with table" : "", ms);
    }
    if (quitAfterStart) QTimer::singleShot(0, &window, [&window] { window.close(); });
  });

  window.ShowAtStart();
  int code = app.exec();
  if (window.ExitCode() != 0) code = window.ExitCode();
  SetMessages(nullptr);
  instance.reset();
  if (restart && !QProcess::startDetached(restart->first, restart->second)) code = code == 0 ? 1 : code;
  return code;
}
