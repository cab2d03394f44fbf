#include "engine/table/memo_file.h"

#include "engine/table/dbf_file.h"

namespace kelmora {

std::unique_ptr<TxbMemo> CreateMemoFor(TxbDbfFile& table) { return nullptr; }

}  // namespace kelmora
