/*
 * Overrides live in a function-local static map with a transparent comparator, so AppText can look
 * up a string_view key directly; an override holding an empty string falls back to the default
 * text.
 */
#include "app/core/app_texts.h"

namespace kelmora {
namespace {

std::map<std::string, std::string, std::less<>>& Overrides() {
  static std::map<std::string, std::string, std::less<>> overrides;
  return overrides;
}

}  // namespace

std::string AppText(std::string_view key, std::string_view defaultText) {
  const auto& overrides = Overrides();
  auto it = overrides.find(key);
  if (it != overrides.end() && !it->second.empty()) return it->second;
  return std::string(defaultText);
}

void SetAppTexts(std::map<std::string, std::string, std::less<>> overrides) { Overrides() = std::move(overrides); }

}  // namespace kelmora
