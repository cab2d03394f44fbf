// The data set contract over TxbTable: the rows become a dBase III table
// with a DBT memo file, written by our engine in a folder of the factory's.

#include <memory>
#include <string>
#include <vector>

#include "contract_suite.h"
#include "dataset/xb_table.h"
#include "engine/handler/fox.h"
#include "engine/table/table_builder.h"
#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

// Writes each data set under test as a dBase III table on disk and returns an unopened TxbTable
// pointed at it.
class TableFactory : public TkmContractFactory {
 public:
  std::string Name() const override { return "TxbTable"; }
  std::unique_ptr<TkmDataSet> Make(const std::vector<TkmContractRow>& rows) override {
    // Each call numbers a new file, c1.dbf, c2.dbf and so on, in the one folder, so data sets made
    // earlier keep their own tables.
    const std::string name = "c" + std::to_string(++made_) + ".dbf";
    const std::string path = dir_.File(name);
    {
      std::unique_ptr<TxbDbfBuild> b = MakeDbfBuilder(TCreateDbfType::DbaseIII, path);
      b->AddField("ID", 'N', 9, 0);
      b->AddField("NAME", 'C', 20, 0);
      b->AddField("AMOUNT", 'N', 12, 2);
      b->AddField("BORN", 'D', 8, 0);
      b->AddField("NOTE", 'M', 10, 0);
      b->Build();
      // The builder and the writer below live in their own braces, so each is destroyed before the
      // next step touches the file.
      b->Finish();
    }
    {
      TxbFox t(path, false, true);
      for (const TkmContractRow& r : rows) {
        t.BlankRecord();
        // Fields are numbered from 1 in the order added; a born day of 0 and an empty note leave
        // those fields blank.
        t.SetNumber(1, static_cast<double>(r.id));
        t.SetText(2, r.name);
        t.SetText(3, r.amount);
        if (r.born > 0) t.SetDate(4, r.born);
        if (!r.note.empty()) t.WriteMemo(5, r.note);
        t.AppendRecord();
      }
    }
    auto table = std::make_unique<TxbTable>();
    table->SetDatabaseName(dir_.path());
    table->SetTableName(name);
    return table;
  }

 private:
  test::TempDir dir_;
  int made_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Table, DataSetContract, ::testing::Values(std::make_shared<TableFactory>()),
                         ContractFactoryName);

}  // namespace
}  // namespace kelmora
