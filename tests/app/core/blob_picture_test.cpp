// Pictures in field bytes: image files as they are, bitmaps inside OLE 1
// objects as general fields keep them (a Paintbrush BMP, a bare DIB that
// needs a file header, a presentation bitmap), and everything that must be
// no picture: cut, damaged or foreign bytes.
#include "app/core/blob_picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/dbf_image.h"

namespace kelmora {
namespace {

std::string Le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string Le16(uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }

// A 1 x 1 PNG with its alpha channel.
const std::string kPng(
    "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00"
    "\x00\x00\x1F\x15\xC4\x89\x00\x00\x00\x0D\x49\x44\x41\x54\x78\xDA\x63\x64\x60\xF8\x5F\x0F\x00\x02\x87\x01\x80"
    "\xEB\x47\xBA\x92\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82",
    70);
// A 1 x 1 GIF.
const std::string kGif(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\xFF\xFF\x00\x00\x00!\xF9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01"
    "\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
    43);
// The start of a JPEG/JFIF file: start of image and the APP0 segment.
const std::string kJpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xD9", 22);

// A bitmap header (40 bytes) and pixels: 2 x 2, 24 bits, or 8 bits with
// a colour table of `colours` entries.
std::string Dib(uint16_t bits = 24, uint32_t colours = 0) {
  std::string d = Le32(40) + Le32(2) + Le32(2) + Le16(1) + Le16(bits) + Le32(0) + Le32(0) + Le32(2835) + Le32(2835) +
                  Le32(colours) + Le32(0);
  for (uint32_t i = 0; i < colours; ++i) d += Le32(i * 0x00FF00FFu);
  d += std::string(bits == 24 ? 16 : 8, '\x7F');  // two rows, each padded to four bytes
  return d;
}
std::string Bmp(const std::string& dib, uint32_t pixelOffset, uint32_t fileSize) {
  return "BM" + Le32(fileSize) + Le32(0) + Le32(pixelOffset) + dib;
}
const std::string kBmp = Bmp(Dib(), 54, 70);

std::string Name(const std::string& text) { return Le32(static_cast<uint32_t>(text.size() + 1)) + text + '\0'; }
// An embedded OLE 1 object (format 2) with its native data and presentation part.
std::string Embedded(const std::string& cls, const std::string& native, const std::string& presentation = {}) {
  return Le32(0x0501) + Le32(2) + Name(cls) + Name("") + Name("") + Le32(static_cast<uint32_t>(native.size())) +
         native + presentation;
}
std::string DibPart(uint32_t format, const std::string& dib) {
  return Le32(0x0501) + Le32(format) + Name("DIB") + Le32(2) + Le32(2) + Le32(static_cast<uint32_t>(dib.size())) + dib;
}
// What a general field may keep before the object: a short header of the container's own.
const std::string kPrefix("\x15\x1C\x2F\x00\x02\x00\x00\x00\x0D\x00\x0E\x00\x14\x00\xFF\xFF\xFF\xFF", 18);

TEST(DetectPicture, ImageFilesAsTheyAre) {
  const struct {
    const char* name;
    std::string bytes;
    TkmPictureFormat format;
    size_t length;
  } kCases[] = {
      {"png", kPng, TkmPictureFormat::kPng, 70},
      {"png padded", kPng + std::string(30, '\0'), TkmPictureFormat::kPng, 70},  // ends with IEND
      {"gif", kGif, TkmPictureFormat::kGif, 43},
      {"gif87a", "GIF87a" + kGif.substr(6), TkmPictureFormat::kGif, 43},
      {"jpeg", kJpeg, TkmPictureFormat::kJpeg, 22},
      {"bmp", kBmp, TkmPictureFormat::kBmp, 70},
      {"bmp padded", kBmp + std::string(10, ' '), TkmPictureFormat::kBmp, 70},  // its own size counts
      {"bmp size wrong", Bmp(Dib(), 54, 0xFFFFFF), TkmPictureFormat::kBmp, 70},
      {"bmp 8 bits", Bmp(Dib(8, 2), 62, 70), TkmPictureFormat::kBmp, 70},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const TkmPictureBytes p = DetectPicture(c.bytes);
    EXPECT_EQ(p.format, c.format);
    EXPECT_EQ(p.offset, 0u);
    EXPECT_EQ(p.length, c.length);
    EXPECT_TRUE(p.fileHeader.empty());
    EXPECT_TRUE(p.oleClass.empty());
    EXPECT_EQ(PictureFileBytes(c.bytes, p), c.bytes.substr(0, c.length));
  }
  EXPECT_STREQ(PictureFormatName(TkmPictureFormat::kJpeg), "jpeg");
  EXPECT_STREQ(PictureFormatName(TkmPictureFormat::kNone), "");
}

TEST(DetectPicture, BitmapsInsideOleObjects) {
  const std::string paintPicture = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0') +
                                   Le32(static_cast<uint32_t>(kBmp.size())) + kBmp + std::string(40, '\0');
  const std::string package = "not a picture at all, a package of some kind";
  const struct {
    const char* name;
    std::string bytes;
    std::string image;  // the image file expected
    std::string oleClass;
    TkmPictureFormat format = TkmPictureFormat::kBmp;
  } kCases[] = {
      {"paintbrush bmp", Embedded("PBrush", kBmp), kBmp, "PBrush"},
      {"after a field header", kPrefix + Embedded("PBrush", kBmp, DibPart(5, Dib())), kBmp, "PBrush"},
      {"png object", Embedded("PNG", kPng), kPng, "PNG", TkmPictureFormat::kPng},
      {"bare dib as native data", Embedded("PBrush", Dib()), Bmp(Dib(), 54, 70), "PBrush"},
      {"bitmap inside a compound document", Embedded("Paint.Picture", paintPicture), kBmp, "Paint.Picture"},
      {"presentation dib", kPrefix + Embedded("Package", package, DibPart(5, Dib(8, 2))), Bmp(Dib(8, 2), 62, 70),
       "Package"},
      {"static dib", DibPart(3, Dib()), Bmp(Dib(), 54, 70), "DIB"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const TkmPictureBytes p = DetectPicture(c.bytes);
    ASSERT_TRUE(p.found());
    EXPECT_EQ(p.format, c.format);
    EXPECT_EQ(p.oleClass, c.oleClass);
    const std::string file = PictureFileBytes(c.bytes, p);
    EXPECT_EQ(file, c.image);
    // What comes out is an image file in its own right.
    const TkmPictureBytes again = DetectPicture(file);
    EXPECT_EQ(again.format, p.format);
    EXPECT_EQ(again.length, file.size());
  }
}

TEST(DetectPicture, AnythingElseIsNoPicture) {
  std::string noise;
  uint32_t seed = 12345;
  for (int i = 0; i < 4096; ++i) noise += static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  std::string bigDib = Dib();
  bigDib.replace(4, 4, Le32(0x7FFFFFFF));  // a width no picture has
  const struct {
    const char* name;
    std::string bytes;
  } kCases[] = {
      {"empty", ""},
      {"text", "Just a memo with words in it."},
      {"png cut in the signature", kPng.substr(0, 7)},
      {"png without its header chunk", kPng.substr(0, 8) + std::string(20, '\0')},
      {"gif cut", kGif.substr(0, 8)},
      {"jpeg cut", kJpeg.substr(0, 3)},
      {"bmp header cut", kBmp.substr(0, 30)},
      {"bmp pixels past the end", Bmp(Dib(), 5000, 70)},
      {"bmp pixels inside the header", Bmp(Dib(), 20, 70)},
      {"bmp with a header of no known size", "BM" + std::string(12, '\0') + Le32(77) + std::string(80, '\0')},
      {"dib too wide", bigDib},
      {"dib colour table past the end", Dib(8).substr(0, 100)},
      {"ole native size past the end", Embedded("PBrush", kBmp).substr(0, 60)},
      {"ole name without its end", Le32(0x0501) + Le32(2) + Le32(200) + "PBrush"},
      {"ole name length huge", Le32(0x0501) + Le32(2) + Le32(0xFFFFFFF0) + "PBrush"},
      {"ole object without a picture", Embedded("Package", "just bytes")},
      {"ole presentation of a metafile", Embedded("Package", "x", Le32(0x0501) + Le32(5) + Name("METAFILEPICT"))},
      {"ole presentation cut", Embedded("Package", "x", DibPart(5, Dib()).substr(0, 30))},
      {"noise", noise},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const TkmPictureBytes p = DetectPicture(c.bytes);
    EXPECT_FALSE(p.found());
    EXPECT_EQ(PictureFileBytes(c.bytes, p), "");
  }
  // A result that does not fit the bytes gives no file either.
  TkmPictureBytes wrong;
  wrong.format = TkmPictureFormat::kPng;
  wrong.offset = 60;
  wrong.length = 20;
  EXPECT_EQ(PictureFileBytes(kPng, wrong), "");
}

// Pictures written by an independent encoder (ImageMagick, when installed):
// each is found whole, and a bitmap taken out of its file and wrapped as a
// general field's device-independent bitmap comes back as a BMP file that
// the same tool reads as the original picture, pixel for pixel.
TEST(DetectPicture, PeerImagesAndRewrappedBitmaps) {
  if (test::RunCommand("command -v convert >/dev/null && command -v compare >/dev/null") != 0)
    GTEST_SKIP() << "ImageMagick is not installed";
  test::TempDir dir;
  const struct {
    const char* file;
    const char* options;
    TkmPictureFormat format;
  } kCases[] = {
      {"p.png", "", TkmPictureFormat::kPng},
      {"p.jpg", "-quality 70", TkmPictureFormat::kJpeg},
      {"p.gif", "", TkmPictureFormat::kGif},
      {"BMP3:p3.bmp", "", TkmPictureFormat::kBmp},
      {"BMP3:p16.bmp", "-colors 16 -type palette", TkmPictureFormat::kBmp},
      {"BMP:p5.bmp", "-alpha on", TkmPictureFormat::kBmp},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    std::string name = c.file;
    name = name.substr(name.find(':') + 1);
    std::string out;
    ASSERT_EQ(test::RunCommand("cd '" + dir.File("") + "' && convert -size 7x5 gradient:yellow-navy " + c.options +
                                   " " + c.file + " 2>&1",
                               &out),
              0)
        << out;
    const std::vector<uint8_t> raw = dir.Read(name);
    const std::string bytes(raw.begin(), raw.end());
    const TkmPictureBytes p = DetectPicture(bytes);
    EXPECT_EQ(p.format, c.format);
    EXPECT_EQ(p.length, bytes.size());
    if (c.format != TkmPictureFormat::kBmp) continue;

    const std::string dib = bytes.substr(14);
    const std::string field = kPrefix + Le32(0x0501) + Le32(3) + Name("DIB") + Le32(7) + Le32(5) +
                              Le32(static_cast<uint32_t>(dib.size())) + dib;
    const TkmPictureBytes wrapped = DetectPicture(field);
    ASSERT_EQ(wrapped.format, TkmPictureFormat::kBmp);
    EXPECT_EQ(wrapped.fileHeader.size(), 14u);
    std::ofstream(dir.File("back.bmp"), std::ios::binary) << PictureFileBytes(field, wrapped);
    EXPECT_EQ(test::RunCommand("cd '" + dir.File("") + "' && compare -metric AE " + name + " back.bmp null: 2>&1", &out),
              0)
        << out;
  }
}

}  // namespace
}  // namespace kelmora
