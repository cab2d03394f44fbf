// Desktop integration: `cmake --install` of this build into a temporary
// DESTDIR puts the program, the menu entry, the file type and the icon where
// freedesktop desktops look; the entry passes desktop-file-validate and
// opens the file it is given; the file type claims *.dbf and nothing else,
// and the MIME database built from it maps *.dbf to application/x-dbf.
// The installed program, started as a file manager starts it, opens the
// table it is given in a window on a virtual X display.
// The desktop tools' checks are skipped where the tool is not installed.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <QXmlStreamReader>

#include "tests/dataset/xb_table_fixtures.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

struct ToolRun {
  int exitCode = -1;
  QString output;
};

ToolRun RunTool(const QString& program, const QStringList& arguments, const QProcessEnvironment& env = {}) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  if (!env.isEmpty()) p.setProcessEnvironment(env);
  p.start(program, arguments);
  if (!p.waitForFinished(120000)) return {};
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

bool HaveTool(const char* name) { return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty(); }

class DesktopIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString build = QStringLiteral(KELMORA_BINARY_DIR);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DESTDIR"), root_);
    // Component by component: a whole install would replace the list of
    // installed files that `make uninstall` reads.
    const auto install = [&](const char* component) {
      return RunTool(QStringLiteral("cmake"),
                     {QStringLiteral("--install"), build, QStringLiteral("--prefix"), QStringLiteral("/usr"),
                      QStringLiteral("--component"), QString::fromLatin1(component)},
                     env);
    };
    const ToolRun desktop = install("desktop");
    ASSERT_EQ(desktop.exitCode, 0) << desktop.output.toStdString();
    // The program installs once it is built (a build without its entry file
    // has no program to install).
    const ToolRun program = install("program");
    programInstalled_ = program.exitCode == 0 && QFileInfo::exists(Installed("bin/kelmora"));
    programOutput_ = program.output;
  }

  QString Installed(const char* path) const { return root_ + QStringLiteral("/usr/") + QString::fromLatin1(path); }

  test::TempDir dir_;
  QString root_ = QString::fromStdString(dir_.path());
  bool programInstalled_ = false;
  QString programOutput_;
};

TEST_F(DesktopIntegration, InstallsTheFourFiles) {
  EXPECT_TRUE(QFileInfo(Installed("share/applications/kelmora.desktop")).isFile());
  EXPECT_TRUE(QFileInfo(Installed("share/mime/packages/kelmora.xml")).isFile());
  const QString icon = Installed("share/icons/hicolor/scalable/apps/kelmora.svg");
  ASSERT_TRUE(QFileInfo(icon).isFile());
  EXPECT_FALSE(QIcon(icon).pixmap(48, 48).isNull());
  if (programInstalled_)
    EXPECT_TRUE(QFileInfo(Installed("bin/kelmora")).isExecutable());
  else
    std::printf("no program installed from this build:\n%s\n", qPrintable(programOutput_));
}

TEST_F(DesktopIntegration, MenuEntryOpensTheFileItIsGiven) {
  const QString entry = Installed("share/applications/kelmora.desktop");
  QFile file(entry);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
  EXPECT_TRUE(lines.contains(QStringLiteral("Exec=kelmora %f")));
  EXPECT_TRUE(lines.contains(QStringLiteral("Icon=kelmora")));
  EXPECT_TRUE(lines.contains(QStringLiteral("MimeType=application/x-dbf;")));
  if (!HaveTool("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate is not installed";
  const ToolRun validate = RunTool(QStringLiteral("desktop-file-validate"), {entry});
  EXPECT_EQ(validate.exitCode, 0);
  EXPECT_TRUE(validate.output.trimmed().isEmpty()) << validate.output.toStdString();  // not even a hint
}

TEST_F(DesktopIntegration, FileTypeClaimsOnlyDbf) {
  QFile file(Installed("share/mime/packages/kelmora.xml"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QXmlStreamReader xml(&file);
  QStringList types, globs, other;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    const QString name = xml.name().toString();
    if (name == QLatin1String("mime-type")) types << xml.attributes().value(QLatin1String("type")).toString();
    else if (name == QLatin1String("glob")) globs << xml.attributes().value(QLatin1String("pattern")).toString();
    else if (name != QLatin1String("mime-info") && name != QLatin1String("comment") &&
             name != QLatin1String("generic-icon"))
      other << name;  // magic, sub-class-of, aliases: nothing claimed beyond the glob
  }
  ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_EQ(types, QStringList{QStringLiteral("application/x-dbf")});
  EXPECT_EQ(globs, QStringList{QStringLiteral("*.dbf")});
  EXPECT_TRUE(other.isEmpty()) << other.join(QLatin1Char(' ')).toStdString();

  if (!HaveTool("update-mime-database")) GTEST_SKIP() << "update-mime-database is not installed";
  const QString mime = Installed("share/mime");
  const ToolRun update = RunTool(QStringLiteral("update-mime-database"), {mime});
  ASSERT_EQ(update.exitCode, 0) << update.output.toStdString();
  QFile globs2(mime + QStringLiteral("/globs2"));
  ASSERT_TRUE(globs2.open(QIODevice::ReadOnly));
  QStringList entries;
  for (const QString& line : QString::fromUtf8(globs2.readAll()).split(QLatin1Char('\n')))
    if (!line.isEmpty() && !line.startsWith(QLatin1Char('#'))) entries << line.section(QLatin1Char(':'), 1);
  EXPECT_EQ(entries, QStringList{QStringLiteral("application/x-dbf:*.dbf")});
}

// As a file manager runs "Exec=kelmora %f": one argument, a path with a
// blank and an upper-case extension; the window shows the table's name.
TEST_F(DesktopIntegration, ProgramOpensTheFileItIsGiven) {
  if (!programInstalled_) GTEST_SKIP() << "no program in this build";
  for (const char* tool : {"Xvfb", "xauth", "xdotool", "import"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  const std::string table =
      test::BuildTable(dir_, "My Table.DBF", TCreateDbfType::DbaseIII, {{"NAME", 'C', 10, 0}}, {{"Hopper"}});
  const QString shot = root_ + QStringLiteral("/window.png");
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  env.insert(QStringLiteral("KELMORA_PAINT_DELAY"), QStringLiteral("0.5"));
  // A sanitizer build starts slowly, the more so beside other tests.
  env.insert(QStringLiteral("KELMORA_WINDOW_TIMEOUT"), QStringLiteral("90"));
  const ToolRun run = RunTool(QStringLiteral("bash"),
                              {QStringLiteral(KELMORA_SOURCE_DIR "/scripts/run-headless.sh"), Installed("bin/kelmora"),
                               QString::fromStdString(table), shot},
                              env);
  ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
  EXPECT_TRUE(run.output.contains(QStringLiteral("Window \"My Table.DBF"))) << run.output.toStdString();
  EXPECT_GT(QFileInfo(shot).size(), 0);
}

}  // namespace
}  // namespace kelmora
