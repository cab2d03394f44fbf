#pragma once
// Widgets carry their design names (tvData, xbGrd, sbSqlLoad) as object
// names: language files address captions by them and tests find them.

#include <QString>

namespace kelmora {

template <typename T>
T* Named(T* object, const char* name) {
  object->setObjectName(QString::fromLatin1(name));
  return object;
}

}  // namespace kelmora
