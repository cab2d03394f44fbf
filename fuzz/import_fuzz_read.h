#pragma once
// For the import fuzz targets: opens a staged import source and reads every
// value of every row, the way a transfer does. A cell that is no value of
// its column is a clean ExbDataSetError; anything else escaping is a bug.

#include "exchange/import_staged.h"
#include "fuzz/fuzz_seeds.h"

namespace kelmora::fuzz {

inline void ReadEveryValue(TkmStagedDataSet& source) {
  source.Open();
  ++KelmoraFuzzAccepted();
  for (source.First(); !source.Eof(); source.Next()) {
    for (const auto& field : source.Fields()) {
      try {
        (void)field->Value().AsText();
      } catch (const ExbDataSetError&) {
      }
    }
  }
  source.Close();
}

}  // namespace kelmora::fuzz
