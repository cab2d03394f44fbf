#pragma once
// Field definitions for the tests' in-memory data sets, in one line each.

#include "dataset/data_set.h"

namespace kelmora {

inline TkmFieldDef Def(const char* name, TkmFieldClass fieldClass, int size = 0, int precision = 0) {
  TkmFieldDef d;
  d.name = name;
  d.fieldClass = fieldClass;
  d.size = size;
  d.precision = precision;
  return d;
}

}  // namespace kelmora
