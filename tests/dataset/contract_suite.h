#pragma once
// The data set contract, written once and run over every source: a source's
// test file implements TkmContractFactory and instantiates the suite with
//   INSTANTIATE_TEST_SUITE_P(Name, DataSetContract, ::testing::Values(MakeShared<MyFactory>()),
//                            ContractFactoryName);
// The suite only goes through TkmDataSet, so whatever it checks holds for
// every consumer of any source.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dataset/data_set.h"

namespace kelmora {

// One row of the suite's data set; amount is a decimal text with two decimals, born a day number (0: none).
struct TkmContractRow {
  int64_t id = 0;
  std::string name;
  std::string amount;
  int32_t born = 0;
  std::string note;
};

class TkmContractFactory {
 public:
  virtual ~TkmContractFactory() = default;
  virtual std::string Name() const = 0;
  // A closed data set with the fields ID (integer), NAME (string of 20),
  // AMOUNT (float with 2 decimals), BORN (date) and NOTE (memo), in that
  // order, holding the rows in the order given (deleted records hidden).
  // Empty texts are no value.
  virtual std::unique_ptr<TkmDataSet> Make(const std::vector<TkmContractRow>& rows) = 0;
};

class DataSetContract : public ::testing::TestWithParam<std::shared_ptr<TkmContractFactory>> {
 protected:
  // Opened, on the first row.
  std::unique_ptr<TkmDataSet> Open(const std::vector<TkmContractRow>& rows) {
    auto ds = GetParam()->Make(rows);
    ds->Open();
    return ds;
  }
};

inline void PrintTo(const std::shared_ptr<TkmContractFactory>& factory, std::ostream* os) { *os << factory->Name(); }

inline std::string ContractFactoryName(const ::testing::TestParamInfo<std::shared_ptr<TkmContractFactory>>& info) {
  return info.param->Name();
}

}  // namespace kelmora
