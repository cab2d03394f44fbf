#pragma once
// Field definitions for the tests' in-memory data sets, in one line each,
// and the message of a failing call.

#include <exception>
#include <functional>
#include <string>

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

// What f raised; empty when it raised nothing.
inline std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

}  // namespace kelmora
