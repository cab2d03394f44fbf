#pragma once
// TxbWorkFolder: where table maintenance builds its new files. A folder
// beside the table (so renames stay on one file system) whose files carry
// the names of the ones they replace; Swap puts them in place, keeping the
// old files until every rename succeeded and putting them back when one
// fails. The folder and whatever is left in it go when the object does.
// The maintenance operations themselves are TxbHandler's (handler.h).

#include <string>
#include <utility>
#include <vector>

namespace kelmora {

class TxbWorkFolder {
 public:
  explicit TxbWorkFolder(const std::string& besidePath);
  ~TxbWorkFolder();
  TxbWorkFolder(const TxbWorkFolder&) = delete;
  TxbWorkFolder& operator=(const TxbWorkFolder&) = delete;

  // The path in the folder for a file that will replace original.
  std::string Beside(const std::string& original) const;
  // (new file, original path) pairs, in order. Raises the rename error
  // after undoing the renames already made.
  void Swap(const std::vector<std::pair<std::string, std::string>>& newToOld);
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kelmora
