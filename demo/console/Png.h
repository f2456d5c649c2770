#pragma once
// A small PNG writer and reader for 8-bit RGBA images (screenshots of the window).
#include <cstdint>
#include <string>
#include <vector>

namespace ORB::Demo {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // rows top to bottom, 4 bytes a pixel
};

// Encodes to PNG bytes; empty for an image whose size does not match its pixels.
std::vector<std::uint8_t> EncodePng(const RgbaImage& image);
// Writes atomically (temporary file beside it, then renamed); false on failure.
bool WritePng(const std::string& path, const RgbaImage& image);

// Decodes a non-interlaced 8-bit RGBA or RGB PNG (every filter type); false for anything else.
bool DecodePng(const std::vector<std::uint8_t>& bytes, RgbaImage* image);
bool ReadPng(const std::string& path, RgbaImage* image);

}  // namespace ORB::Demo
