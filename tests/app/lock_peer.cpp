// A second program holding a record lock, for the tests where the grid
// edits a record another process has locked.
//   lock_peer <folder/> <table> <record>   opens the table shared, starts an
//                                           edit of the record (its lock),
//                                           prints "locked" (or the error and
//                                           exits 1), then holds the lock
//                                           until its input ends
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "dataset/xb_table.h"

int main(int argc, char** argv) {
  if (argc != 4) return 64;
  kelmora::TxbTable table;
  try {
    table.SetDatabaseName(argv[1]);
    table.SetTableName(argv[2]);
    table.SetQuiet(true);
    table.Open();
    table.SetRecNo(std::atoll(argv[3]));
    table.Edit();
  } catch (const std::exception& e) {
    std::printf("error: %s\n", e.what());
    return 1;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  table.Cancel();
  return 0;
}
