#pragma once
// The program's texts (AppText) as the widgets take them.

#include <QString>
#include <string_view>

#include "app/core/app_texts.h"

namespace kelmora {

inline QString AppQText(std::string_view key, std::string_view english) {
  return QString::fromStdString(AppText(key, english));
}

}  // namespace kelmora
