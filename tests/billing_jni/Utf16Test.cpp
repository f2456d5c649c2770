// UTF-8 <-> UTF-16 conversion of the Java bridge: what crosses into Java strings.
#include <gtest/gtest.h>

#include <string>

#include "platform/billing/jni/Utf16.h"

namespace {

using ORB::Platform::Billing::Jni::Utf16Length;
using ORB::Platform::Billing::Jni::Utf16ToUtf8;
using ORB::Platform::Billing::Jni::Utf8ToUtf16;

// Runs the bridge's converters over tables of UTF-8 bytes and the UTF-16 units expected for them.
// Well-formed text must survive both directions, while broken input is not refused: U+FFFD takes
// the place of the bad part and conversion goes on behind it.
struct RoundTrip {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

// The surrogate row worked out: U+1F600 - 0x10000 = 0xF600, whose upper ten bits 0x3D give 0xD83D
// and lower ten bits 0x200 give 0xDE00. The NUL row passes explicit lengths, since a plain literal
// would end at the NUL.
const RoundTrip kRoundTrips[] = {
    {"empty", "", u""},
    {"ascii", "gem_pack", u"gem_pack"},
    {"two-byte", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
    {"three-byte", "\xE5\x85\x83\xE5\xAE\x9D", u"\u5143\u5B9D"},
    {"grinning face is a surrogate pair", "a\xF0\x9F\x98\x80z", u"a\xD83D\xDE00z"},
    {"highest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
    {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
};

TEST(Utf16, ConvertsBothWays) {
    for (const RoundTrip& c : kRoundTrips) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
        EXPECT_EQ(Utf16ToUtf8(c.utf16.data(), c.utf16.size()), c.utf8);
    }
}

struct Malformed {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

// A sequence of the right shape but with a forbidden value yields one replacement, as with E0 80
// AF. C0 can never start a sequence, so C0 AF yields two, one for each byte.
const Malformed kMalformed[] = {
    {"lone continuation byte", "a\x80z", u"a\uFFFDz"},
    {"truncated sequence at the end", "a\xF0\x9F\x98", u"a\uFFFD"},
    {"sequence broken by ascii", "\xE5\x85z", u"\uFFFDz"},
    {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
    {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD"},
    {"encoded surrogate (modified UTF-8 style)", "\xED\xA0\xBD", u"\uFFFD"},
    {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
    {"invalid lead byte", "\xFF", u"\uFFFD"},
};

TEST(Utf16, MalformedUtf8BecomesReplacementCharacters) {
    for (const Malformed& c : kMalformed) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    }
}

TEST(Utf16, LoneSurrogatesBecomeReplacementCharacters) {
    // The unit after a lone high surrogate must not be swallowed: z is still there behind the
    // replacement.
    const std::u16string high = u"a\xD83Dz";
    EXPECT_EQ(Utf16ToUtf8(high.data(), high.size()), "a\xEF\xBF\xBDz");
    const std::u16string low = u"\xDE00";
    EXPECT_EQ(Utf16ToUtf8(low.data(), low.size()), "\xEF\xBF\xBD");
    // A low surrogate before a high one forms no pair, so each is replaced on its own.
    const std::u16string swapped = u"\xDE00\xD83D";
    EXPECT_EQ(Utf16ToUtf8(swapped.data(), swapped.size()), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf16, LengthCountsJavaCharacters) {
    EXPECT_EQ(Utf16Length("abc"), 3u);
    EXPECT_EQ(Utf16Length("\xC3\xA9"), 1u);
    EXPECT_EQ(Utf16Length("\xF0\x9F\x98\x80"), 2u);
}

}  // namespace
