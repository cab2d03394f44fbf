#pragma once
// TxbCollection: a list that owns its items, freed through FreeItem.

#include <cstddef>
#include <memory>
#include <vector>

#include "engine/file/errors.h"
#include "engine/file/messages.h"

namespace kelmora {

template <class T>
class TxbCollection {
 public:
  TxbCollection() = default;
  TxbCollection(const TxbCollection&) = delete;
  TxbCollection& operator=(const TxbCollection&) = delete;
  virtual ~TxbCollection() { Clear(); }

  T* Add(T* item) {
    items_.push_back(item);
    return item;
  }
  size_t Count() const { return items_.size(); }
  T* At(size_t i) const {
    if (i >= items_.size()) throw ExbTableError(Msg(TxbMsg::kCollectionIndexOutOfRange));
    return items_[i];
  }
  int IndexOf(const T* item) const {
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i] == item) return static_cast<int>(i);
    return -1;
  }
  // Takes the item out of the list and frees it.
  void Remove(T* item) {
    int i = IndexOf(item);
    if (i < 0) return;
    items_.erase(items_.begin() + i);
    FreeItem(item);
  }
  // Takes the item out without freeing it.
  void Extract(T* item) {
    int i = IndexOf(item);
    if (i >= 0) items_.erase(items_.begin() + i);
  }
  void Clear() {
    std::vector<T*> items;
    items.swap(items_);
    for (T* item : items) FreeItem(item);
  }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 protected:
  virtual void FreeItem(T* item) { delete item; }

 private:
  std::vector<T*> items_;
};

}  // namespace kelmora
