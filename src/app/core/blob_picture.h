#pragma once
// Which picture, if any, a binary memo or general field holds, and where in
// its bytes the image file lies. Real tables hold PNG, JPEG, GIF and BMP
// files as they are, and FoxPro general fields hold pictures inside an OLE 1
// object stream: a Paintbrush object whose native data is a BMP file, or a
// presentation part that is a bare device-independent bitmap (a BMP without
// its 14-byte file header). The bytes are hostile input: every length and
// offset is checked against them, and anything not understood is no picture.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelmora {

enum class TkmPictureFormat : uint8_t { kNone, kPng, kJpeg, kGif, kBmp };

struct TkmPictureBytes {
  TkmPictureFormat format = TkmPictureFormat::kNone;
  // The image inside the bytes given: bytes.substr(offset, length).
  size_t offset = 0;
  size_t length = 0;
  // For a bitmap stored without its file header: the 14 bytes that make
  // fileHeader + bytes.substr(offset, length) a BMP file. Empty otherwise.
  std::string fileHeader;
  // The OLE class of the object the picture was found in ("PBrush", "DIB",
  // "Paint.Picture"); empty when the bytes were the image itself.
  std::string oleClass;
  bool found() const { return format != TkmPictureFormat::kNone; }
};

// Looks at the bytes of a field. Never reads outside them, never throws.
TkmPictureBytes DetectPicture(std::string_view bytes);

// The image file for an image decoder: fileHeader + the image's bytes.
// Empty when nothing was found.
std::string PictureFileBytes(std::string_view bytes, const TkmPictureBytes& picture);

// "png", "jpeg", "gif", "bmp" (the format names image decoders take); "" for none.
const char* PictureFormatName(TkmPictureFormat format);

}  // namespace kelmora
