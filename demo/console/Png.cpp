/*
 * Turns 8-bit RGBA pixels into PNG bytes and back, with zlib doing the compression and the
 * checksums. Encoding puts a filter byte before each row, compresses the rows together and frames
 * the result as one IHDR, one IDAT and one IEND chunk. Decoding walks the chunks, gathers the IDAT
 * data, inflates it, undoes the row filters and widens RGB to RGBA. The file functions add only
 * reading and writing around these two.
 */
#include "console/Png.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace ORB::Demo {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Most significant byte first, as PNG requires: a width of 258 becomes 0, 0, 1, 2.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

std::uint32_t GetU32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The length counts the data alone, while the CRC also covers the four type bytes, so start is
// taken after the length is written.
void PutChunk(std::vector<std::uint8_t>& out, const char type[4], const std::vector<std::uint8_t>& data) {
    PutU32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
    PutU32(out, static_cast<std::uint32_t>(crc));
}

// Picks the neighbour (left a, above b, upper left c) nearest to a + b - c; ties go to a, then b,
// and the format fixes that order. With a = 10, b = 20, c = 12, p is 18 and the distances are 8, 2
// and 6, so b is returned.
int Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const RgbaImage& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
        return {};
    }
    const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
    std::vector<std::uint8_t> raw;
    raw.reserve((stride + 1) * image.height);
    for (int y = 0; y < image.height; ++y) {
        raw.push_back(0);  // filter: none
        const auto row = image.pixels.begin() + static_cast<std::ptrdiff_t>(stride * y);
        raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(stride));
    }
    // packedSize goes in as the worst-case capacity and comes back as the real size, hence the
    // resize afterwards.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
        return {};
    packed.resize(packedSize);

    std::vector<std::uint8_t> out(std::begin(kSignature), std::end(kSignature));
    std::vector<std::uint8_t> header;
    PutU32(header, static_cast<std::uint32_t>(image.width));
    PutU32(header, static_cast<std::uint32_t>(image.height));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive filters, no interlace
    PutChunk(out, "IHDR", header);
    PutChunk(out, "IDAT", packed);
    PutChunk(out, "IEND", {});
    return out;
}

bool WritePng(const std::string& path, const RgbaImage& image) {
    const std::vector<std::uint8_t> bytes = EncodePng(image);
    if (bytes.empty()) return false;
    const std::string temp = path + ".tmp";
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (!file) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The call stands left of "&& ok" so that flush and close still run after a failed write.
    ok = std::fflush(file) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

bool DecodePng(const std::vector<std::uint8_t>& bytes, RgbaImage* image) {
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) return false;
    std::size_t at = 8;
    std::uint32_t width = 0, height = 0;
    int channels = 0;
    std::vector<std::uint8_t> packed;
    bool sawHeader = false, sawEnd = false;
    while (at + 12 <= bytes.size()) {
        const std::uint32_t length = GetU32(&bytes[at]);
        // Cannot wrap, since the loop condition leaves at least 12 bytes: 4 for the length, 4 for
        // the type and 4 for the CRC.
        if (length > bytes.size() - at - 12) return false;
        const std::uint8_t* type = &bytes[at + 4];
        const std::uint8_t* data = &bytes[at + 8];
        const uLong crc = crc32(0L, type, length + 4);
        if (crc != GetU32(data + length)) return false;
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (length != 13) return false;
            width = GetU32(data);
            height = GetU32(data + 4);
            if (data[8] != 8 || data[10] != 0 || data[11] != 0 || data[12] != 0) return false;
            if (data[9] == 6) {
                channels = 4;
            } else if (data[9] == 2) {
                channels = 3;
            } else {
                return false;
            }
            // The limit keeps both sizes within int and the inflated RGBA rows to about 1 GiB.
            if (width == 0 || height == 0 || width > 16384 || height > 16384) return false;
            sawHeader = true;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            // The image data may be split over several IDAT chunks; joined in file order they form
            // one zlib stream.
            packed.insert(packed.end(), data, data + length);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            sawEnd = true;
            break;
        }
        // Chunks of other types are passed over once their CRC has matched.
        at += 12 + length;
    }
    if (!sawHeader || !sawEnd) return false;

    const std::size_t stride = static_cast<std::size_t>(width) * channels;
    std::vector<std::uint8_t> raw((stride + 1) * height);
    uLongf rawSize = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &rawSize, packed.data(), static_cast<uLong>(packed.size())) != Z_OK ||
        rawSize != raw.size()) {
        return false;
    }
    std::vector<std::uint8_t> plain(stride * height);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t filter = raw[y * (stride + 1)];
        const std::uint8_t* in = &raw[y * (stride + 1) + 1];
        std::uint8_t* row = &plain[y * stride];
        const std::uint8_t* up = y > 0 ? &plain[(y - 1) * stride] : nullptr;
        for (std::size_t x = 0; x < stride; ++x) {
            // The neighbours are bytes already decoded, one whole pixel to the left or one row up;
            // those outside the image count as 0.
            const int a = x >= static_cast<std::size_t>(channels) ? row[x - channels] : 0;
            const int b = up ? up[x] : 0;
            const int c = (up && x >= static_cast<std::size_t>(channels)) ? up[x - channels] : 0;
            int predictor = 0;
            switch (filter) {
                case 0:
                    predictor = 0;
                    break;
                case 1:
                    predictor = a;
                    break;
                case 2:
                    predictor = b;
                    break;
                case 3:
                    predictor = (a + b) / 2;
                    break;
                case 4:
                    predictor = Paeth(a, b, c);
                    break;
                default:
                    return false;
            }
            // The sum is kept modulo 256, as the filters require: 200 + 100 gives 44.
            row[x] = static_cast<std::uint8_t>(in[x] + predictor);
        }
    }
    // The caller's image is touched only from here on, so a failed decode leaves it as it was.
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    // Filling with 255 makes RGB pixels opaque, as the loop below writes no alpha for them.
    image->pixels.assign(static_cast<std::size_t>(width) * height * 4, 255);
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
        for (int ch = 0; ch < channels; ++ch) image->pixels[i * 4 + ch] = plain[i * channels + ch];
    }
    return true;
}

bool ReadPng(const std::string& path, RgbaImage* image) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return DecodePng(bytes, image);
}

}  // namespace ORB::Demo
