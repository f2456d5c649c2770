/*
 * Converts text between UTF-8 and UTF-16 one code point at a time, never failing: whatever cannot
 * be decoded turns into kReplacement. Utf8ToUtf16 repeatedly calls DecodeOne, which must move its
 * index forward on every path or the loop would not end. Utf16ToUtf8 joins surrogate pairs itself
 * and leaves the byte layout to AppendUtf8.
 */
#include "platform/billing/jni/Utf16.h"

namespace ORB::Platform::Billing::Jni {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i], advancing i past it (or past the bad bytes).
char32_t DecodeOne(const std::string& text, std::size_t& i) {
    // Plain char may be signed, in which case bytes from 0x80 up would compare as negative
    // numbers.
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t extra = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        cp = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        cp = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        cp = lead & 0x07;
        minimum = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    std::size_t at = i + 1;
    for (std::size_t k = 0; k < extra; ++k, ++at) {
        if (at >= text.size() || (byte(at) & 0xC0) != 0x80) {
            // A broken sequence is replaced once; the byte that broke it starts anew.
            i = at;
            return kReplacement;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC, the euro sign.
        cp = (cp << 6) | (byte(at) & 0x3F);
    }
    i = at;
    // This check needs the whole value, so i has already passed the sequence and E0 80 80, an
    // overlong zero, yields a single replacement.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
    return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::u16string Utf8ToUtf16(const std::string& utf8) {
    std::u16string out;
    // One byte never yields more than one unit, so this reservation is always enough.
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const char32_t cp = DecodeOne(utf8, i);
        if (cp >= 0x10000) {
            // U+1F600 leaves v = 0xF600, whose upper ten bits give 0xD83D and lower ten 0xDE00.
            const char32_t v = cp - 0x10000;
            out += static_cast<char16_t>(0xD800 + (v >> 10));
            out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(const char16_t* units, std::size_t count) {
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t unit = units[i];
        // The i + 1 < count test comes before the read of the next unit, so a high surrogate at
        // the very end counts as lone.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            const char32_t cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                (static_cast<char32_t>(units[i + 1]) - 0xDC00);
            AppendUtf8(out, cp);
            // The low half was consumed with the high one; without this step it would be replaced
            // as a lone surrogate.
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::size_t Utf16Length(const std::string& utf8) {
    // Counts units after conversion, so a character beyond U+FFFF counts as two and a malformed
    // sequence as one per replacement.
    return Utf8ToUtf16(utf8).size();
}

}  // namespace ORB::Platform::Billing::Jni
