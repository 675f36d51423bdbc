// Pictures for tests that draw: an image of 0xRRGGBB pixels, saved to and
// read from PNG files (libpng), and the comparison of a rendering with a
// reference picture in the tests' data.
//
// On a mismatch the comparison writes <name>.actual.png and <name>.diff.png
// into the output directory (the test's working directory by default) and
// names the first differing pixel, so that a person can look at both. With
// KW_UPDATE_REFERENCES=1 in the environment a missing or differing reference
// is written instead (look at it before committing it).
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

struct PixelImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> rgb;  // 0xRRGGBB, row by row

  PixelImage() = default;
  PixelImage(uint32_t w, uint32_t h, uint32_t fill = 0) : width(w), height(h), rgb(size_t{w} * h, fill) {}
  uint32_t At(uint32_t x, uint32_t y) const { return rgb[size_t{y} * width + x]; }
  uint32_t& At(uint32_t x, uint32_t y) { return rgb[size_t{y} * width + x]; }
};

// Writes an 8-bit RGB PNG; false when the file cannot be written.
bool WritePng(const std::string& path, const PixelImage& image);
// Reads a PNG of any colour type as 8-bit RGB; false when it cannot be read.
bool ReadPng(const std::string& path, PixelImage* image);

// Compares `actual` with the reference picture `reference` (a path).
// Failure messages name the first differing pixel (x, y) with both colours
// and the number of differing pixels.
::testing::AssertionResult MatchesReference(const PixelImage& actual, const std::string& reference,
                                            const std::string& outputDir = ".");
