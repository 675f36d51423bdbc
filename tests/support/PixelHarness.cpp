/*
 * Turns pictures into PNG files and back through libpng and judges a rendering against a stored
 * reference. MatchesReference reads the reference, compares sizes first and then pixels, and on a
 * mismatch either rewrites the reference or leaves pictures of the rendering and, for equal sizes,
 * of the differences. libpng reports errors by jumping back to the setjmp point, which shapes both
 * the reader and the writer.
 */
#include "PixelHarness.h"

#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

namespace {
using File = std::unique_ptr<FILE, int (*)(FILE*)>;

// Reduces a path such as data/menu.png to menu, from which the names of the output pictures are
// built.
std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind(".png");
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string Hex(uint32_t rgb) {
  char text[16];
  snprintf(text, sizeof(text), "0x%06X", rgb & 0xFFFFFFu);
  return text;
}

// Only the exact value 1 switches updating on; an unset variable or another value leaves the
// references alone.
bool Updating() {
  const char* update = getenv("KW_UPDATE_REFERENCES");
  return update != nullptr && strcmp(update, "1") == 0;
}

// The difference picture: equal pixels dimmed to grey, differing ones red.
PixelImage Difference(const PixelImage& a, const PixelImage& b) {
  PixelImage diff(a.width, a.height);
  // Both pictures must have the same size, since one index serves both; MatchesReference has
  // checked that before it calls.
  for (size_t i = 0; i < a.rgb.size(); ++i) {
    if (a.rgb[i] != b.rgb[i]) {
      diff.rgb[i] = 0xFF0000;
      continue;
    }
    const uint32_t p = a.rgb[i];
    // A quarter of the mean brightness plus 0x20 keeps the grey between 0x20 (black) and 0x5F
    // (white: 255 / 4 = 63, plus 32 is 95), so the red pixels stand out.
    const uint32_t grey = (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 3 / 4 + 0x20;
    diff.rgb[i] = grey << 16 | grey << 8 | grey;
  }
  return diff;
}
}  // namespace

bool WritePng(const std::string& path, const PixelImage& image) {
  File file(fopen(path.c_str(), "wb"), fclose);
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // Allocated before setjmp, so that a jump back from libpng skips no constructor or destructor
  // and the buffer is freed on both ways out.
  std::vector<png_byte> row(size_t{image.width} * 3);
  // An error in a png_ call below lands here with a nonzero value; the file closes itself when the
  // function returns.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint32_t p = image.At(x, y);
      // The casts keep the low 8 bits, so 0x123456 is stored as 0x12, 0x34, 0x56 and anything
      // above bit 23 is dropped.
      row[3 * x] = static_cast<png_byte>(p >> 16);
      row[3 * x + 1] = static_cast<png_byte>(p >> 8);
      row[3 * x + 2] = static_cast<png_byte>(p);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool ReadPng(const std::string& path, PixelImage* image) {
  File file(fopen(path.c_str(), "rb"), fclose);
  if (!file) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  std::vector<png_byte> row;
  // Errors while decoding, as with a damaged or truncated file, come back here. By then the
  // caller's image may already have been replaced and partly filled, so its content counts only
  // after a true result.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file.get());
  png_read_info(png, info);
  // Any colour type and depth as 8-bit RGB.
  png_set_expand(png);
  // Together these leave three bytes a pixel: expansion turns palettes into RGB, small grey depths
  // into 8 bits and transparency entries into alpha, which is then dropped, and grey is repeated
  // into three channels.
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_gray_to_rgb(png);
  // Must follow the transformations and precede the row size: only then does png_get_rowbytes
  // count the converted row and not the one stored in the file.
  png_read_update_info(png, info);
  const uint32_t width = png_get_image_width(png, info);
  const uint32_t height = png_get_image_height(png, info);
  *image = PixelImage(width, height);
  row.resize(png_get_rowbytes(png, info));
  for (uint32_t y = 0; y < height; ++y) {
    png_read_row(png, row.data(), nullptr);
    for (uint32_t x = 0; x < width; ++x) {
      image->At(x, y) = uint32_t{row[3 * x]} << 16 | uint32_t{row[3 * x + 1]} << 8 | row[3 * x + 2];
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

::testing::AssertionResult MatchesReference(const PixelImage& actual, const std::string& reference,
                                            const std::string& outputDir) {
  const std::string name = BaseName(reference);
  const std::string actualPath = outputDir + "/" + name + ".actual.png";
  PixelImage expected;
  if (!ReadPng(reference, &expected)) {
    // A reference that exists but cannot be read is treated like a missing one. If updating fails
    // to write it, the normal failure below is reported.
    if (Updating() && WritePng(reference, actual)) return ::testing::AssertionSuccess() << "wrote " << reference;
    WritePng(actualPath, actual);
    return ::testing::AssertionFailure() << "no reference picture " << reference << " (the rendering is in "
                                         << actualPath << "; KW_UPDATE_REFERENCES=1 writes it as the reference)";
  }
  if (expected.width != actual.width || expected.height != actual.height) {
    if (Updating() && WritePng(reference, actual)) return ::testing::AssertionSuccess() << "rewrote " << reference;
    WritePng(actualPath, actual);
    return ::testing::AssertionFailure() << "size " << actual.width << " x " << actual.height << " differs from "
                                         << expected.width << " x " << expected.height << " of " << reference
                                         << " (rendering: " << actualPath << ")";
  }
  size_t first = actual.rgb.size();
  size_t count = 0;
  for (size_t i = 0; i < actual.rgb.size(); ++i) {
    // All 32 bits count here, while files and messages carry only 24, so the rendering must keep
    // the top byte of its pixels zero, as ReadPng does.
    if (actual.rgb[i] == expected.rgb[i]) continue;
    if (count++ == 0) first = i;
  }
  // A matching reference is left untouched even when updating is on.
  if (count == 0) return ::testing::AssertionSuccess();
  if (Updating() && WritePng(reference, actual)) return ::testing::AssertionSuccess() << "rewrote " << reference;
  const std::string diffPath = outputDir + "/" + name + ".diff.png";
  WritePng(actualPath, actual);
  WritePng(diffPath, Difference(actual, expected));
  // The index runs row by row: at a width of 320, index 645 is x = 5, y = 2.
  const uint32_t x = static_cast<uint32_t>(first % actual.width);
  const uint32_t y = static_cast<uint32_t>(first / actual.width);
  return ::testing::AssertionFailure() << count << " pixels differ from " << reference << "; the first at (" << x
                                       << ", " << y << "): " << Hex(actual.rgb[first]) << " instead of "
                                       << Hex(expected.rgb[first]) << " (rendering: " << actualPath
                                       << ", differences: " << diffPath << ")";
}
