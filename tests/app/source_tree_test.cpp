// The data source tree: a folder listed by the extension table (any case of
// extension, the user's aliases, the extra DBF extension, the "*.*" mode),
// the model's contract under QAbstractItemModelTester, and the tree in the
// window: activation opens a table whose fields appear below it, the open
// image, the tree's own commands.
#include "app/source_tree.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QSplitter>
#include <QTableView>

#include "app/core/folder_listing.h"
#include "browse_fixture.h"

namespace kelmora {
namespace {

using test::BrowseTest;

class SourceTreeTest : public BrowseTest {
 protected:
  // data/: a sub-folder and files of many kinds, extensions in any case.
  void MakeFolder() {
    QDir(QPath(QStringLiteral("data"))).mkpath(QStringLiteral("sub"));
    MakePeople(QStringLiteral("X.DBF"));
    for (const char* name : {"y.Dbf", "z.dbf"}) QFile::copy(QPath(QStringLiteral("data/X.DBF")), QPath(QStringLiteral("data/")) + QLatin1String(name));
    for (const char* name : {"a.csv", "data.ib", "q.dat", "notes.txt", "k.px", "t.XG0", "Kelmora.dbf", "Thumbs.db"}) {
      test::WriteBytes(QPath(QStringLiteral("data/")) + QLatin1String(name), "x");
    }
    test::WriteBytes(QPath(QStringLiteral("svc/Kelmora.ext")), ".PX\n");
  }

  // "name:kind" of each child of the root after listing it.
  static QStringList Listed(TkmSourceTreeModel& model) {
    const QModelIndex root = model.RootIndex();
    if (model.canFetchMore(root)) model.fetchMore(root);
    QStringList rows;
    for (int row = 0; row < model.rowCount(root); ++row) {
      const QModelIndex at = model.index(row, 0, root);
      rows << at.data().toString() + QLatin1Char(':') + at.data(TkmSourceTreeModel::kKindRole).toString();
    }
    return rows;
  }
};

TEST_F(SourceTreeTest, ListsAFolderByExtensionsAliasesAndTheExtraDbfExtension) {
  MakeFolder();
  const QString head = QStringLiteral("sub:0,a.csv:7,X.DBF:7,y.Dbf:7,z.dbf:7");
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> aliases;
    const char* dbfExt2;
    QString rows;  // after head
  } kCases[] = {
      {"built-in only", {}, "", {}},
      {"alias IB for GDB", {{"IB", "GDB"}}, "", QStringLiteral(",data.ib:2")},
      {"DbfExt2 DAT", {}, ".dat", QStringLiteral(",q.dat:8")},
      // Every other file with a short extension, but not .PX (Kelmora.ext)
      // nor the Paradox index .XG0; sorted by extension.
      {"any file", {}, "*.*", QStringLiteral(",q.dat:8,X.FPT:8,data.ib:8,notes.txt:8")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TkmSourceTreeModel model;
    model.SetExtensions(TkmExtensionTable(c.aliases, c.dbfExt2),
                        ReadExtensionList(Path(QStringLiteral("svc")), std::string()));
    model.SetRoot(QPath(QStringLiteral("data")));
    // Qt's tester lists folders from inside its own change handlers, which
    // no view does: it watches from the first root on.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.RootIndex().data().toString(), QStringLiteral("data"));
    EXPECT_TRUE(model.hasChildren(model.RootIndex()));
    EXPECT_EQ(Listed(model).join(QLatin1Char(',')).toStdString(), (head + c.rows).toStdString());
  }
}

TEST_F(SourceTreeTest, ModelKeepsItsContractThroughFetchRefreshOpenAndClose) {
  MakeFolder();
  TkmSourceTreeModel model;
  model.SetRoot(QPath(QStringLiteral("data")));
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  const QModelIndex root = model.RootIndex();
  EXPECT_EQ(root.data(TkmSourceTreeModel::kImageRole).toInt(), 0);
  model.SetExpanded(root, true);
  EXPECT_EQ(root.data(TkmSourceTreeModel::kImageRole).toInt(), 1);  // a folder open while expanded
  model.fetchMore(root);
  EXPECT_FALSE(model.canFetchMore(root));

  // An empty folder has no expand mark once read.
  const QModelIndex sub = model.IndexOfPath(QPath(QStringLiteral("data/sub")));
  ASSERT_TRUE(sub.isValid());
  model.fetchMore(sub);
  EXPECT_FALSE(model.canFetchMore(sub));
  EXPECT_FALSE(model.hasChildren(sub));

  // The open table: fields below it, its open image; closing takes both away.
  const QModelIndex table = model.IndexOfPath(QPath(QStringLiteral("data/y.Dbf")));
  ASSERT_TRUE(table.isValid());
  EXPECT_FALSE(model.hasChildren(table));
  model.SetOpenTable(table, {{QStringLiteral("NAME"), QStringLiteral("C(20,0)")}, {QStringLiteral("NOTES"), QStringLiteral("M(10,0)")}});
  ASSERT_EQ(model.rowCount(table), 2);
  const QModelIndex field = model.index(1, 0, table);
  EXPECT_EQ(field.data().toString(), QStringLiteral("NOTES"));
  EXPECT_EQ(field.data(TkmSourceTreeModel::kKindRole).toInt(), static_cast<int>(TNodeKind::kField));
  EXPECT_EQ(field.data(TkmSourceTreeModel::kImageRole).toInt(), 16);
  EXPECT_EQ(model.PathOf(field), QPath(QStringLiteral("data/y.Dbf")));  // a field stands for its table
  EXPECT_EQ(table.data(TkmSourceTreeModel::kImageRole).toInt(), NodeImage(TNodeKind::kTableFile, false, true));
  EXPECT_FALSE(model.ImageIcon(7).isNull());

  // A file that comes later is there after a refresh; the open table
  // inside the refreshed folder is closed in the tree with it.
  test::WriteBytes(QPath(QStringLiteral("data/later.dbf")), "x");
  model.Refresh(root);
  EXPECT_FALSE(model.OpenTableIndex().isValid());
  EXPECT_TRUE(model.IndexOfPath(QPath(QStringLiteral("data/later.dbf"))).isValid());
  EXPECT_FALSE(model.IndexOfPath(QPath(QStringLiteral("elsewhere/x.dbf"))).isValid());
  model.SetOpenTable(model.IndexOfPath(QPath(QStringLiteral("data/z.dbf"))), {{QStringLiteral("NAME"), QString()}});

  // A file written since (an export) joins the listing where it belongs,
  // the open table keeping its fields; files the listing would not show,
  // and folders not read yet, are left to their listing.
  test::WriteBytes(QPath(QStringLiteral("data/b.csv")), "x");
  const QModelIndex added = model.AddFile(QPath(QStringLiteral("data/b.csv")));
  ASSERT_TRUE(added.isValid());
  EXPECT_EQ(added.data().toString(), QStringLiteral("b.csv"));
  EXPECT_EQ(model.index(added.row() - 1, 0, root).data().toString(), QStringLiteral("a.csv"));
  EXPECT_EQ(model.index(added.row() + 1, 0, root).data().toString(), QStringLiteral("later.dbf"));  // by extension, then name
  EXPECT_EQ(model.AddFile(QPath(QStringLiteral("data/b.csv"))), added);  // only once
  EXPECT_EQ(model.rowCount(model.OpenTableIndex()), 1);
  test::WriteBytes(QPath(QStringLiteral("data/b.zzz")), "x");
  EXPECT_FALSE(model.AddFile(QPath(QStringLiteral("data/b.zzz"))).isValid());
  QDir(QPath(QStringLiteral("data/sub"))).mkpath(QStringLiteral("deeper"));
  test::WriteBytes(QPath(QStringLiteral("data/sub/deeper/c.csv")), "x");
  EXPECT_FALSE(model.AddFile(QPath(QStringLiteral("data/sub/deeper/c.csv"))).isValid());
  model.SetOpenTable({}, {});
  EXPECT_FALSE(model.OpenTableIndex().isValid());
  EXPECT_EQ(model.rowCount(model.IndexOfPath(QPath(QStringLiteral("data/z.dbf")))), 0);
}

TEST_F(SourceTreeTest, UnusableExtensionAliasesAreNamedAndLeftOut) {
  MakeFolder();
  settings_->WriteString("KelmoraExt", "IB", "DBF");  // DBF takes no aliases
  TfmKelmora& w = Window();
  QApplication::processEvents();
  const QStringList errors = Shown(TkmMessageKind::kError);
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].contains(QStringLiteral("[KelmoraExt]"))) << errors[0].toStdString();
  auto* model = qobject_cast<TkmSourceTreeModel*>(Tree()->model());
  EXPECT_FALSE(model->IndexOfPath(QPath(QStringLiteral("data/data.ib"))).isValid());
  EXPECT_TRUE(model->IndexOfPath(QPath(QStringLiteral("data/X.DBF"))).isValid());
  EXPECT_FALSE(w.IsFileOpen());
}

TEST_F(SourceTreeTest, MissingFolderIsReportedAndTheTreeStaysUsable) {
  TkmSourceTreeModel model;
  QStringList failures;
  QObject::connect(&model, &TkmSourceTreeModel::ListingFailed, [&](const QString& m) { failures << m; });
  model.SetRoot(QPath(QStringLiteral("gone")));
  model.fetchMore(model.RootIndex());
  ASSERT_EQ(failures.size(), 1);
  EXPECT_EQ(failures[0], QStringLiteral("Directory not found:\n") + QPath(QStringLiteral("gone")));
  EXPECT_EQ(model.rowCount(model.RootIndex()), 0);
}

TEST_F(SourceTreeTest, ScreenshotActivationOpensTableShowsFieldsAndTreeCommands) {
  MakeFolder();
  TfmKelmora& w = Window();
  QTreeView* tree = Tree();
  auto* model = qobject_cast<TkmSourceTreeModel*>(tree->model());
  ASSERT_NE(model, nullptr);
  const QModelIndex root = model->RootIndex();
  EXPECT_TRUE(tree->isExpanded(root));
  EXPECT_EQ(root.data(TkmSourceTreeModel::kImageRole).toInt(), 1);
  QStringList names;
  for (int row = 0; row < model->rowCount(root); ++row) names << model->index(row, 0, root).data().toString();
  // The settings' own [KelmoraExt] lines (IB for GDB among them) reach the tree.
  EXPECT_EQ(names.join(QLatin1Char(',')).toStdString(), "sub,a.csv,X.DBF,y.Dbf,z.dbf,data.ib");

  // Enter on a table opens it; its fields appear below it.
  const QModelIndex table = model->IndexOfPath(QPath(QStringLiteral("data/y.Dbf")));
  tree->setFocus();
  tree->setCurrentIndex(table);
  QTest::keyClick(tree, Qt::Key_Return);
  EXPECT_EQ(w.OpenFileName(), QPath(QStringLiteral("data/y.Dbf")));
  EXPECT_EQ(model->OpenTableIndex(), table);
  ASSERT_EQ(model->rowCount(table), 3);
  EXPECT_EQ(model->index(2, 0, table).data(Qt::ToolTipRole).toString(), QStringLiteral("NOTES M(10,0)"));
  EXPECT_TRUE(tree->isExpanded(table));
  tree->setCurrentIndex(model->index(2, 0, table));  // the open mark shows off the selection
  QApplication::processEvents();
  test::Shot(&w, QStringLiteral("tree-folder"));

  // Activating a field or a folder opens nothing.
  emit tree->activated(model->index(0, 0, table));
  emit tree->activated(model->IndexOfPath(QPath(QStringLiteral("data/sub"))));
  EXPECT_EQ(w.OpenFileName(), QPath(QStringLiteral("data/y.Dbf")));
  EXPECT_TRUE(Shown(TkmMessageKind::kError).isEmpty());

  // Shift+Ctrl+Down: the next sibling; single-click mode opens it too.
  settings_->WriteString("SingleClick", "1");
  tree->setCurrentIndex(table);
  QTest::keyClick(tree, Qt::Key_Down, Qt::ShiftModifier | Qt::ControlModifier);
  EXPECT_EQ(w.OpenFileName(), QPath(QStringLiteral("data/z.dbf")));
  EXPECT_EQ(model->rowCount(table), 0);  // the table left closed in the tree
  QTest::keyClick(tree, Qt::Key_Up, Qt::ShiftModifier | Qt::ControlModifier);
  EXPECT_EQ(tree->currentIndex().data().toString(), QStringLiteral("y.Dbf"));
  EXPECT_EQ(w.OpenFileName(), QPath(QStringLiteral("data/y.Dbf")));
  // The arrow keys open table files in single-click mode; Space activates too.
  QTest::keyClick(tree, Qt::Key_Up);
  EXPECT_EQ(tree->currentIndex().data().toString(), QStringLiteral("X.DBF"));
  EXPECT_EQ(w.OpenFileName(), QPath(QStringLiteral("data/X.DBF")));
  settings_->WriteString("SingleClick", "0");
  tree->setCurrentIndex(model->IndexOfPath(QPath(QStringLiteral("data/z.dbf"))));
  EXPECT_EQ(w.OpenFileName(), QPath(QStringLiteral("data/X.DBF")));
  QTest::keyClick(tree, Qt::Key_Space);
  EXPECT_EQ(w.OpenFileName(), QPath(QStringLiteral("data/z.dbf")));

  // Ctrl+Right and Ctrl+Left: the tree 24 pixels wider, then narrower.
  auto* split = w.findChild<QSplitter*>(QStringLiteral("DataSplit"));
  const int width = split->sizes()[0];
  QTest::keyClick(tree, Qt::Key_Right, Qt::ControlModifier);
  EXPECT_EQ(split->sizes()[0], width + 24);
  QTest::keyClick(tree, Qt::Key_Left, Qt::ControlModifier);
  EXPECT_EQ(split->sizes()[0], width);

  // Ctrl+R lists the folder again; Ctrl+Backspace goes one level up and
  // keeps the folder left in sight.
  test::WriteBytes(QPath(QStringLiteral("data/later.DBF")), "x");
  tree->setCurrentIndex(model->RootIndex());
  QTest::keyClick(tree, Qt::Key_R, Qt::ControlModifier);
  EXPECT_TRUE(model->IndexOfPath(QPath(QStringLiteral("data/later.DBF"))).isValid());
  w.CloseSource();
  QTest::keyClick(tree, Qt::Key_Backspace, Qt::ControlModifier);
  EXPECT_EQ(w.CurrentFolder(), dir_.path());
  EXPECT_EQ(tree->currentIndex().data().toString(), QStringLiteral("data"));
  EXPECT_TRUE(tree->isExpanded(tree->currentIndex()));
}

}  // namespace
}  // namespace kelmora
