// Arbitrary bytes as the content of a binary memo or general field: the
// picture search must stay inside them, and what it finds must be an image
// file that the search finds again on its own. A crash, hang, sanitizer
// report or exception is a bug.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/blob_picture.h"
#include "fuzz/fuzz_seeds.h"

using namespace kelmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const TkmPictureBytes picture = DetectPicture(bytes);
  const std::string file = PictureFileBytes(bytes, picture);
  if (!picture.found()) {
    if (!file.empty()) __builtin_trap();
    return 0;
  }
  ++KelmoraFuzzAccepted();
  if (picture.offset > size || picture.length > size - picture.offset || picture.length == 0) __builtin_trap();
  if (file.size() != picture.fileHeader.size() + picture.length) __builtin_trap();
  const TkmPictureBytes again = DetectPicture(file);
  if (again.format != picture.format || again.offset != 0 || again.length != file.size() || !again.oleClass.empty())
    __builtin_trap();
  return 0;
}

namespace {

std::string Le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string Name(const std::string& text) { return Le32(static_cast<uint32_t>(text.size() + 1)) + text + '\0'; }

}  // namespace

std::vector<std::string> KelmoraFuzzSeeds() {
  // A 2 x 2 bitmap of 24 bits: its header and pixels, then as a BMP file.
  const std::string dib = Le32(40) + Le32(2) + Le32(2) + std::string("\x01\x00\x18\x00", 4) + std::string(24, '\0') +
                          std::string(16, '\x40');
  const std::string bmp = "BM" + Le32(70) + Le32(0) + Le32(54) + dib;
  const std::string png("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00"
                        "\x1F\x15\xC4\x89\x00\x00\x00\x00IEND\xAE\x42\x60\x82",
                        45);
  auto embedded = [](const std::string& cls, const std::string& native, const std::string& after) {
    return Le32(0x0501) + Le32(2) + Name(cls) + Name("") + Name("") + Le32(static_cast<uint32_t>(native.size())) +
           native + after;
  };
  const std::string presentation =
      Le32(0x0501) + Le32(5) + Name("DIB") + Le32(2) + Le32(2) + Le32(static_cast<uint32_t>(dib.size())) + dib;
  return {
      png,
      bmp,
      "GIF89a\x01\x00\x01\x00\x00\x00\x00;",
      std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\xFF\xD9", 14),
      dib,
      embedded("PBrush", bmp, ""),
      std::string("\x15\x1C\x2F\x00\x02\x00\x00\x00", 8) + embedded("PBrush", dib, presentation),
      embedded("Paint.Picture", std::string("\xD0\xCF\x11\xE0", 4) + std::string(60, '\0') + bmp, ""),
      embedded("Package", "no picture here", presentation),
      embedded("PBrush", bmp, "").substr(0, 40),
      "plain text",
  };
}
