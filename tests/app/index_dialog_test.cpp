// The index dialog and the Tools menu's maintenance commands in the main
// window on the offscreen platform, over real tables: adding a tag from
// the field list, refusals, deleting tags and files, reindex, pack, zap and
// rename with their questions, and screenshots of the dialog.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "app/index_dialog.h"
#include "app/progress.h"
#include "app/table_tools.h"
#include "browse_fixture.h"
#include "engine/handler/fox.h"

namespace kelmora {
namespace {

using test::Shot;

// Fixture adding a towns table builder and helpers that drive the index dialog and the menu
// actions of the window held in window_.
class IndexDialogTest : public test::BrowseTest {
 protected:
  // Five towns, the second and fourth deleted.
  QString MakeTowns(TCreateDbfType family, const QString& name = QStringLiteral("towns.dbf")) {
    // POP is 1000 times the one-based position, so Oslo gets 1000 and Dover 5000.
    static const char* const kNames[] = {"Oslo", "Bergen", "Aalborg", "Cork", "Dover"};
    const QString path =
        MakeTable(name, family, {"NAME;C;20;0", "POP;N;8;0", "NOTES;M;10;0"}, 5, [](TxbTable& t, int i) {
          t.FieldByName("NAME").SetValue(TkmValue::Text(kNames[i]));
          t.FieldByName("POP").SetValue(TkmValue::Float(1000.0 * (i + 1)));
        });
    // A separate TxbFox handler deletes records 2 and 4 directly in the file after MakeTable has
    // written it.
    TxbFox h(path.toStdString(), false, true, "", false);
    for (int r : {2, 4}) {
      // GotoRecord is called through the TxbFoxFile base, naming that class's version explicitly.
      h.TxbFoxFile::GotoRecord(r);
      h.DeleteRecord();
    }
    return path;
  }

  TfmKelmora& Open(const QString& path) {
    TfmKelmora& w = Window();
    EXPECT_TRUE(w.OpenFile(path));
    return w;
  }

  // The name must be the object name of an existing action; the result of findChild is used
  // without a check.
  void Trigger(const char* action) { window_->findChild<QAction*>(QString::fromLatin1(action))->trigger(); }

  // Counts rows in the grid's model; the tests use it to see that deleted records stay hidden.
  int GridRows() const { return window_->findChild<QTableView*>(QStringLiteral("xbGrd"))->model()->rowCount(); }

  // Runs the dialog the window opens with F5 through steps instead of exec().
  void WithDialog(const std::function<void(TfmIndex&)>& steps) {
    // The runner replaces the dialog's modal run: it shows the dialog, waits until it is exposed,
    // then runs steps.
    window_->TableTools().SetDialogRunner([&](TfmIndex& d) {
      d.show();
      EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
      steps(d);
    });
    // F5 on the window opens the dialog through the runner. The keyClick returns only after steps
    // have finished, which is why the tests check the results right after it.
    QTest::keyClick(window_.get(), Qt::Key_F5);
  }
};

// On a VFP3 table with no tags, the dialog proposes the first field. Adding it creates the
// structural .cdx file, a second tag with a STR key follows, and afterwards the table reports both
// tags.
TEST_F(IndexDialogTest, AFieldBecomesATagInTheStructuralFile_Screenshot) {
  Open(MakeTowns(TCreateDbfType::VFP3));
  bool ran = false;
  WithDialog([&](TfmIndex& d) {
    ran = true;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Indexes of towns.dbf"));
    ASSERT_EQ(d.lstFields->count(), 3);
    // Each field row shows the position, name, type, width and decimals in fixed columns.
    EXPECT_EQ(d.lstFields->item(0)->text(), QStringLiteral("  1. NAME          C   20  0"));
    // Without tags the first field is offered.
    EXPECT_EQ(d.edTag->text(), QStringLiteral("NAME"));
    EXPECT_EQ(d.edExpr->text(), QStringLiteral("NAME"));
    EXPECT_EQ(d.cboIndexType->currentText(), QStringLiteral("FoxPro"));
    EXPECT_EQ(d.cboCollateType->currentText(), QStringLiteral("Russian"));
    EXPECT_TRUE(d.btnAdd->isEnabled());
    EXPECT_FALSE(d.btnDelete->isEnabled());
    EXPECT_FALSE(d.btnDeleteFile->isEnabled());
    Shot(&d, QStringLiteral("index-dialog-empty"));

    d.chkDesc->setChecked(true);
    QTest::mouseClick(d.btnAdd, Qt::LeftButton);
    ASSERT_EQ(d.cboTags->count(), 1);
    EXPECT_EQ(d.cboTags->currentText(), QStringLiteral("NAME"));
    EXPECT_TRUE(d.chkDesc->isChecked());
    EXPECT_FALSE(d.btnAdd->isEnabled());  // the name is taken now
    EXPECT_TRUE(d.btnDelete->isEnabled());
    EXPECT_TRUE(d.btnDeleteFile->isEnabled());

    // Typed text is kept to what a tag name and a key may hold.
    d.edTag->clear();
    // For example, 'pop!2' loses the '!' and is upper-cased to POP2.
    QTest::keyClicks(d.edTag, "pop!2");
    EXPECT_EQ(d.edTag->text(), QStringLiteral("POP2"));
    d.edExpr->clear();
    // In the key, spaces and '#' are dropped while parentheses stay, so 'str(pop) #x' gives
    // STR(POP)X.
    QTest::keyClicks(d.edExpr, "str(pop) #x");
    EXPECT_EQ(d.edExpr->text(), QStringLiteral("STR(POP)X"));
    d.edExpr->setText(QStringLiteral("NAME"));  // the key of NAME again
    // Add stays off while the key equals an existing tag's key, even though the name POP2 is new.
    EXPECT_FALSE(d.btnAdd->isEnabled());
    d.edExpr->setText(QStringLiteral("STR(POP)"));
    d.chkUniq->setChecked(true);
    Shot(&d, QStringLiteral("index-dialog-adding"));
    QTest::mouseClick(d.btnAdd, Qt::LeftButton);
    EXPECT_EQ(d.cboTags->count(), 2);
    Shot(&d, QStringLiteral("index-dialog-tags"));
    // Enter steps from box to box; on a button it presses it.
    d.edTag->setFocus();
    QTest::keyClick(d.edTag, Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), d.edExpr);
    d.close();
  });
  ASSERT_TRUE(ran);
  EXPECT_TRUE(Shown(TkmMessageKind::kError).isEmpty()) << Shown(TkmMessageKind::kError).join(QStringLiteral("|")).toStdString();
  // The tags are stored in towns.cdx beside the table, the file name following the table's name.
  EXPECT_TRUE(QFileInfo::exists(QPath(QStringLiteral("data/towns.cdx"))));
  TxbTable& t = window_->Table();
  ASSERT_TRUE(t.Active());
  EXPECT_EQ(t.TagCount(), 2);
  EXPECT_TRUE(t.HasStructuralIndex());
  EXPECT_EQ(GridRows(), 3);  // deleted records are not shown
}

// On a dBase III table each tag is its own .ndx file named after the tag. The test adds two tags,
// refuses a key that does not compile, and deletes both by tag and by file.
TEST_F(IndexDialogTest, RefusalsAndDeletionsOnSingleOrderFiles) {
  Open(MakeTowns(TCreateDbfType::DbaseIII));
  WithDialog([&](TfmIndex& d) {
    // Switching the type resets the collation to None and disables Descending.
    d.cboIndexType->setCurrentIndex(4);  // dBase III
    EXPECT_EQ(d.cboCollateType->currentText(), QStringLiteral("None"));
    EXPECT_FALSE(d.chkDesc->isEnabled());
    // Selecting a field row fills the tag name from that field.
    d.lstFields->setCurrentRow(1);
    EXPECT_EQ(d.edTag->text(), QStringLiteral("POP"));
    // A double click on a field adds its tag at once.
    const QPoint first = d.lstFields->visualItemRect(d.lstFields->item(0)).center();
    // The single click first makes NAME the current row, so the double click that follows adds the
    // NAME tag.
    QTest::mouseClick(d.lstFields->viewport(), Qt::LeftButton, {}, first);
    QTest::mouseDClick(d.lstFields->viewport(), Qt::LeftButton, {}, first);
    d.lstFields->setCurrentRow(1);
    // AddIndex is called directly to add the second tag, POP, from the selected row.
    d.AddIndex();
    EXPECT_EQ(d.cboTags->count(), 2);
    EXPECT_TRUE(QFileInfo::exists(QPath(QStringLiteral("data/NAME.ndx"))));
    EXPECT_TRUE(QFileInfo::exists(QPath(QStringLiteral("data/POP.ndx"))));
    // A key that does not compile.
    d.edTag->setText(QStringLiteral("BAD"));
    // NAME+ leaves the operator without a right operand. AddIndex refuses it, the count stays 2,
    // and the error is checked after the dialog closes.
    d.edExpr->setText(QStringLiteral("NAME+"));
    d.AddIndex();
    EXPECT_EQ(d.cboTags->count(), 2);
    // Deleting the tag deletes its file.
    d.edTag->setText(QStringLiteral("NAME"));
    d.DeleteIndex();
    EXPECT_FALSE(QFileInfo::exists(QPath(QStringLiteral("data/NAME.ndx"))));
    EXPECT_EQ(d.cboTags->count(), 1);
    // Delete File asks first: No keeps, Yes deletes.
    messages_.answers = {false, true};
    d.DeleteFiles();
    EXPECT_TRUE(QFileInfo::exists(QPath(QStringLiteral("data/POP.ndx"))));
    d.DeleteFiles();
    EXPECT_FALSE(QFileInfo::exists(QPath(QStringLiteral("data/POP.ndx"))));
    EXPECT_EQ(d.cboTags->count(), 0);
    EXPECT_FALSE(d.btnDeleteFile->isEnabled());
    d.close();
  });
  // Exactly one error over the whole dialog run: the invalid expression.
  const QStringList errors = Shown(TkmMessageKind::kError);
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Invalid expression of index.\n"))) << errors[0].toStdString();
  EXPECT_EQ(Shown(TkmMessageKind::kQuestion),
            (QStringList{QStringLiteral("Delete index file(s)?"), QStringLiteral("Delete index file(s)?")}));
}

// With ReadOnly set in the settings, a tag made beforehand is listed, but every control that could
// change the tags is disabled.
TEST_F(IndexDialogTest, AReadOnlyTableOnlyShowsItsTags) {
  settings_->WriteString("ReadOnly", "1");
  const QString path = MakeTowns(TCreateDbfType::VFP3);
  {
    // The handler lives in its own block, so it is destroyed before the window opens the table.
    TxbFox h(path.toStdString(), false, true, "", false);
    h.CreateIndex("", "NAME", 1, 0, true, "", "NAME");
  }
  Open(path);
  WithDialog([&](TfmIndex& d) {
    EXPECT_EQ(d.cboTags->count(), 1);
    for (QWidget* w : std::initializer_list<QWidget*>{d.btnAdd, d.btnDelete, d.btnDeleteFile, d.chkUniq, d.chkDesc})
      EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    Shot(&d, QStringLiteral("index-dialog-view-only"));
    d.close();
  });
}

// Pack, reindex and zap each ask a question first, with one answer queued per trigger. The first
// No leaves all records, and the filtered, unique, descending tag survives every step.
TEST_F(IndexDialogTest, PackAndZapAskFirstKeepTheTagsAndShowTheGridAgain) {
  const QString path = MakeTowns(TCreateDbfType::FoxPro2);
  {
    TxbFox h(path.toStdString(), false, true, "", true);
    // The tag made here has the FOR condition POP > 1000; the checks after Reindex expect it to be
    // unique and descending as well.
    h.CreateIndex("towns.cdx", "NAME", 1, 1, false, "POP > 1000", "UPPER(NAME)");
  }
  Open(path);
  EXPECT_EQ(GridRows(), 3);  // deleted records are not shown
  messages_.answers = {false};
  Trigger("mnuPack");
  // The declined pack keeps all five records; RecordCount counts the deleted ones even though the
  // grid shows three.
  EXPECT_EQ(window_->Table().RecordCount(), 5);
  messages_.answers = {true};
  Trigger("mnuPack");
  // After the pack the two deleted records are gone, so RecordCount and the grid rows agree at 3.
  EXPECT_EQ(window_->Table().RecordCount(), 3);
  EXPECT_EQ(GridRows(), 3);
  messages_.answers = {true};
  Trigger("mnuReindex");
  ASSERT_EQ(window_->Table().TagCount(), 1);
  // DescribeTag reads the definition back from the handler, showing that Reindex rebuilt the tag
  // with its condition and flags intact.
  const TxbTagDefinition d = DescribeTag(*window_->Table().Handler()->TagByNumber(1));
  EXPECT_EQ(d.forExpression, "POP > 1000");
  EXPECT_TRUE(d.unique);
  EXPECT_TRUE(d.descending);
  messages_.answers = {true};
  Trigger("mnuZap");
  EXPECT_EQ(window_->Table().RecordCount(), 0);
  EXPECT_EQ(GridRows(), 0);
  // Zap empties the records but leaves the tag in place.
  EXPECT_EQ(window_->Table().TagCount(), 1);
  EXPECT_EQ(Shown(TkmMessageKind::kQuestion),
            (QStringList{QStringLiteral("Pack the file?"), QStringLiteral("Pack the file?"),
                         QStringLiteral("Reindex the file?"), QStringLiteral("Delete all records?")}));
  EXPECT_TRUE(Shown(TkmMessageKind::kError).isEmpty()) << Shown(TkmMessageKind::kError).join(QStringLiteral("|")).toStdString();
}

// A pack of 30005 records cancelled from its progress display must leave the file byte for byte
// unchanged, with the table still open and its tag and grid intact.
TEST_F(IndexDialogTest, APackCancelledFromItsProgressDisplayLeavesTheTableShown) {
  const QString path = MakeTowns(TCreateDbfType::FoxPro2);
  {
    // Enough records for the display to show, every third one deleted.
    TxbFox h(path.toStdString(), false, true, "", false);
    // Appends 30000 records after the five towns. i % 3 == 0 deletes i = 0, 3, 6 and so on, one
    // record in three.
    for (int i = 0; i < 30000; ++i) {
      h.BlankRecord();
      h.SetValueText(1, "Town" + std::to_string(i));
      h.AppendRecord();
      if (i % 3 == 0) h.DeleteRecord();
    }
    h.CreateIndex("towns.cdx", "NAME", 1, 0, true, "", "NAME");
  }
  Open(path);
  // The bytes are taken while the window holds the table, to compare with the file after
  // CloseSource.
  const QByteArray before = test::FileBytes(path);
  const int rows = GridRows();
  // Zero timing applies to this pack only and is reset right after the trigger.
  SetProgressTiming(0, 0);
  bool cancelled = false;
  test::CancelProgressWhenShown(window_.get(), cancelled);
  messages_.answers = {true};
  Trigger("mnuPack");
  SetProgressTiming(400, 50);
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(Shown(TkmMessageKind::kError).isEmpty()) << Shown(TkmMessageKind::kError).join(QStringLiteral("|")).toStdString();
  EXPECT_TRUE(window_->Table().Active());
  EXPECT_EQ(GridRows(), rows);
  EXPECT_EQ(window_->Table().TagCount(), 1);
  // The source is closed before the file is read again for the comparison.
  window_->CloseSource();
  EXPECT_TRUE(test::FileBytes(path) == before) << "the table byte for byte as before";
}

// The rename box is scripted with two answers. OTHER is refused because other.dbf exists, showing
// that the check ignores case. cities is accepted, and the window follows the table to its new
// name.
TEST_F(IndexDialogTest, RenameRefusesATakenNameAndFollowsANewOne) {
  MakeTowns(TCreateDbfType::FoxPro2, QStringLiteral("other.dbf"));
  Open(MakeTowns(TCreateDbfType::FoxPro2));
  QStringList answers = {QStringLiteral("OTHER"), QStringLiteral("cities")};
  window_->TableTools().SetInputBox([&](const QString& title, const QString& prompt, const QString& proposed)
                                        -> std::optional<QString> {
    EXPECT_EQ(title, QStringLiteral("Rename"));
    EXPECT_EQ(prompt, QStringLiteral("Enter new name:"));
    EXPECT_FALSE(proposed.isEmpty());
    // takeFirst hands out the answers in order, one for each Rename.
    return answers.takeFirst();
  });
  Trigger("mnuRename");
  EXPECT_EQ(Shown(TkmMessageKind::kError), QStringList{QStringLiteral("File OTHER.dbf already exists.")});
  EXPECT_EQ(window_->OpenFileName(), QPath(QStringLiteral("data/towns.dbf")));
  EXPECT_EQ(GridRows(), 3);  // deleted records are not shown
  Trigger("mnuRename");
  EXPECT_EQ(window_->OpenFileName(), QPath(QStringLiteral("data/cities.dbf")));
  // cities.fpt shows that the memo file is renamed along with the table.
  EXPECT_TRUE(QFileInfo::exists(QPath(QStringLiteral("data/cities.fpt"))));
  EXPECT_FALSE(QFileInfo::exists(QPath(QStringLiteral("data/towns.dbf"))));
  EXPECT_EQ(GridRows(), 3);  // deleted records are not shown
  EXPECT_TRUE(window_->windowTitle().contains(QStringLiteral("cities.dbf"))) << window_->windowTitle().toStdString();
}

}  // namespace
}  // namespace kelmora
