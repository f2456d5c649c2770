// Damaged, hostile and unusual files: the reader gives BinaryFormatter's verdict, or a
// plain "no" where BinaryFormatter would try the impossible, and never crashes.
#include <gtest/gtest.h>

#include <cstdint>

#include "gplay/PayFileTestSupport.h"
#include "support/TempDir.h"

namespace ORB::Test::Gplay {
namespace {

using ORB::Gplay::ParsePayFile;
using ORB::Gplay::SerializePayFile;

// Four bytes, lowest first, as the format stores integers: 1000 gives E8 03 00 00 and -9 gives F7
// FF FF FF. The cast to unsigned keeps the shift well defined for negative ids.
std::string I32(std::int32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
    return s;
}

// A string with its length in front, seven bits to a byte, lowest first, the top bit saying that
// more follow. A length of 226 becomes E2 01. The loop tests at its end so that an empty string
// still gets its one zero byte.
std::string Lps(const std::string& s) {
    std::string out;
    std::uint32_t n = static_cast<std::uint32_t>(s.size());
    do {
        std::uint8_t b = n & 0x7F;
        n >>= 7;
        if (n) b |= 0x80;
        out += static_cast<char>(b);
    } while (n);
    return out + s;
}

// The stream header takes 17 bytes: the record type at 0, the root id at 1, the header id at 5,
// the major version at 9 and the minor version at 13. The cases patch it at these offsets. The
// zero type byte needs an explicit length, or the literal would end before it.
const std::string kHeader = std::string("\x00", 1) + I32(1) + I32(-1) + I32(1) + I32(0);

// Ids: list 1, items 2, dictionary 3, comparer 4, pairs 5, pair -6 with "ka" 7 / "va" 8,
// pair -9 with "kb" 10 / "vb" 11.
std::string Base() {
    // The valid file that most cases damage in one place. The helpers below search for its ids and
    // byte patterns, so a change in what SerializePayFile() writes can move or break them.
    return SerializePayFile({{{"ka", "va"}, {"kb", "vb"}}});
}

// Changes the first match only. It throws when the pattern is absent, since a case that left the
// file untouched would test nothing. Offsets taken earlier no longer hold behind the match if the
// two lengths differ.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
    auto at = s.find(from);
    if (at == std::string::npos) throw std::runtime_error("pattern not in the file");
    return s.replace(at, from.size(), to);
}

// The search goes on behind the inserted text, so a replacement that contains the pattern is not
// replaced again. Length prefixes are not adjusted: callers swap texts of equal length, such as
// "mscorlib" and "mscorlic".
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// A string record: type, id, then the prefixed text. Str(7, "ka") is 06 07 00 00 00 02 6B 61.
std::string Str(std::int32_t id, const std::string& text) {
    return "\x06" + I32(id) + Lps(text);
}
// A reference to an object by its id, five bytes long; the offset helpers below count on that
// length.
std::string Ref(std::int32_t id) {
    return "\x09" + I32(id);
}

// Offsets of the list's fields, found from the references around them.
std::size_t SizeAt(const std::string& s) {
    // The list's first value is the reference to its items, and _size comes right after its five
    // bytes, followed by _version.
    return s.find(Ref(2)) + 5;
}
// An array record has its type (1 byte), id (4), array kind (1) and rank (4) before the length,
// hence 10. The rank is therefore four bytes before this offset.
std::size_t ItemsLengthAt(const std::string& s) {
    return s.find(std::string("\x07", 1) + I32(2)) + 10;
}
// The dictionary's hash size follows the five-byte reference to its comparer.
std::size_t HashSizeAt(const std::string& s) {
    return s.find(Ref(4)) + 5;
}

std::string SetI32(std::string s, std::size_t at, std::int32_t v) {
    return s.replace(at, 4, I32(v));
}

std::string ComparerType(std::uint8_t type) {
    std::string s = Base();
    // Only the type byte changes; the bytes behind it stay, so the reader meets the comparer's old
    // content under another record type.
    s[s.find(std::string("\x04", 1) + I32(4))] = static_cast<char>(type);
    return s;
}

std::string HugeMemberCount() {
    std::string s = Base();
    std::size_t at = s.find(std::string("\x04", 1) + I32(4));
    // The name has 146 characters, more than the 127 that one length byte can hold, so its prefix
    // takes two. The member count then starts 153 bytes into the record.
    at += 5 + 2 + 146;  // type, id, the comparer's name
    return SetI32(s, at, 0x7FFFFFFF);
}

// The list record as ClassWithMembersAndTypes of a library with that name.
std::string ListInLibrary(const std::string& library, bool defineLibrary = true) {
    std::string s = Base();
    // The list record starts right behind the 17-byte header.
    const std::size_t listAt = 17;
    const std::size_t valuesAt = SizeAt(s) - 5;
    std::string list = s.substr(listAt, valuesAt - listAt);
    // Type 5 differs from type 4 by a library id at the end of the layout, so I32(1000) goes
    // between the member types and the first value. 1000 is clear of the ids the base file uses.
    list[0] = '\x05';
    // Without the definition the list still names library 1000, which then refers to nothing.
    std::string lib = defineLibrary ? "\x0c" + I32(1000) + Lps(library) : "";
    return s.substr(0, listAt) + lib + list + I32(1000) + s.substr(valuesAt);
}

// The items array's element type as a Class of a library with that name.
std::string ItemsElementInLibrary(const std::string& library) {
    std::string s = Base();
    const std::size_t arrayAt = s.find(std::string("\x07", 1) + I32(2));
    // The element type byte follows the four-byte length: 10 + 4 = 14.
    const std::size_t typeAt = arrayAt + 14;
    s[typeAt] = '\x04';
    // An element type of kind Class carries a library id behind its name. The sum skips the type
    // byte, two length bytes and the 226 characters of the dictionary's name.
    s.insert(typeAt + 1 + 2 + 226, I32(1000));
    // Inserted last, because it moves all that follows and would spoil the offsets used above.
    return s.insert(arrayAt, "\x0c" + I32(1000) + Lps(library));
}

// The list's members written as _size, _version, _items.
std::string ListMembersReordered() {
    // Names, types and values are all moved to the new order, so the file stays consistent and
    // reads as the base records only if members are matched by name and not by position.
    std::string s = Base();
    const std::string dictArray =
        "System.Collections.Generic.Dictionary`2[[System.String, mscorlib, Version=4.0.0.0, Culture=neutral, "
        "PublicKeyToken=b77a5c561934e089],[System.String, mscorlib, Version=4.0.0.0, Culture=neutral, "
        "PublicKeyToken=b77a5c561934e089]][]";
    std::size_t namesAt = s.find(std::string("\x06_items"));
    std::size_t valuesAt = SizeAt(s) - 5;
    // namesAt stands on the length byte of "_items"; the member count is the four bytes before it,
    // and the new layout begins there.
    std::string head = s.substr(0, namesAt - 4);
    // First a type byte for each member (two primitives and a class), then the details in the same
    // order: 8 for each Int32 and the name of the array type.
    std::string layout = I32(3) + Lps("_size") + Lps("_version") + Lps("_items") +
                         std::string("\x00\x00\x03", 3) + "\x08\x08" + Lps(dictArray);
    // The eight bytes are _size and _version, moved in front of the reference to the items. The
    // rest of the file resumes 5 + 8 = 13 bytes after the old values began.
    std::string values = s.substr(valuesAt + 5, 8) + Ref(2);
    return head + layout + values + s.substr(valuesAt + 13);
}

// Inline objects nested far deeper than any real file: each holds the next in an
// Object member.
std::string DeepNesting(int depth) {
    // Class 1 is described once; each further object takes 9 bytes and reuses that layout by its
    // id. So 100000 levels fit in less than 1 MB, enough to exhaust the stack of a reader that
    // recursed without a limit. At 60 levels the file is well formed, and the verdict is about its
    // type.
    std::string s = kHeader;
    s += "\x04" + I32(1) + Lps("Outer") + I32(1) + Lps("m") + std::string("\x02", 1);
    for (int i = 2; i <= depth; ++i) s += "\x01" + I32(i) + I32(1);
    // A null fills the innermost member, then the message ends.
    s += "\x0a\x0b";
    return s;
}

// Shared strings make records far larger than the file: one dictionary of 64 keys whose
// values are all one 64 KiB string, listed 2000 times, would decode to 8 GiB.
std::string Amplified() {
    PayRecord r;
    const std::string big(64 * 1024, 'x');
    for (int k = 0; k < 64; ++k) r.emplace_back("k" + std::to_string(k), big);
    std::string s = SerializePayFile({r});
    const int slots = 2000;
    // The list's size and the array's length must both become 2000, or the file would be turned
    // down for their mismatch before its decoded size mattered. Neither change moves any byte.
    s = SetI32(s, SizeAt(s), slots);
    s = SetI32(s, ItemsLengthAt(s), slots);
    std::string refs;
    for (int i = 0; i < slots; ++i) refs += Ref(3);
    // The original four slots were one reference and a run of three nulls; 2000 references of five
    // bytes take their place, 10000 bytes in all.
    return Replace(s, Ref(3) + "\x0d\x03", refs);
}

// The base list beside an array of `slots` references to it: a stream of more objects
// and array slots than any completed-payment file holds.
std::string ManySlots(int slots) {
    // The extra array gets id 99, to which nothing refers, so the list itself stays as it was.
    // With 1300000 slots the file has about 6.5 MB, far below the 33 MiB case, so it is the number
    // of slots that is tried.
    std::string s = Base();
    s.pop_back();  // MessageEnd
    s += "\x10" + I32(99) + I32(slots);
    for (int i = 0; i < slots; ++i) s += Ref(1);
    return s + "\x0b";
}

// How ParsePayFile() answers: Records is success, OtherType an error starting "another type: ",
// OverBounds one starting "over bounds: ", and Rejected any other error text.
enum class Outcome { Records, OtherType, Rejected, OverBounds };

struct Case {
    // Also names the case's files in the Mono check, so it must be unique and fit for a file name.
    const char* name;
    std::string bytes;
    Outcome outcome;
    std::vector<PayRecord> records;  // Outcome::Records
    // What Mono's BinaryFormatter is asked to agree with: the checker's JSON ("null" for
    // no list). Empty where it cannot answer (it would allocate 2^31 slots, or the names
    // are of no loadable type) and where this reader is stricter on purpose: records that
    // no BinaryFormatter writes (duplicate object ids, a null run as a member value, a
    // class record without member types) mean a damaged or forged file.
    std::string monoJson;
    // Keeps the loop at the end of Cases() from filling in a Mono answer for the case.
    bool stricter = false;
};

// What Base() holds, and so the expected result wherever a case changes only the form of the file.
const std::vector<PayRecord> kBaseRecords = {{{"ka", "va"}, {"kb", "vb"}}};

std::vector<Case> Cases() {
    const std::string b = Base();
    const std::string none = "null";
    // Several cases sit just beyond a limit. The items array has four slots, so a size of 5 is too
    // large, and one reference with a run of four nulls overruns it. The length bytes FF FF FF FF
    // 07 give 2147483647, the largest Int32, while a last byte of 08 goes past it. A size of zero
    // yields no records though the dictionary is still there, and a hash size of zero yields one
    // record without fields.
    std::vector<Case> cases = {
        {"empty_file", "", Outcome::Rejected, {}, none},
        {"text", "hello, this is not a stream", Outcome::Rejected, {}, none},
        {"zeros", std::string(64, '\0'), Outcome::Rejected, {}, none},
        {"header_only", kHeader, Outcome::Rejected, {}, none},
        {"header_then_end", kHeader + "\x0b", Outcome::Rejected, {}, none},
        {"major_version_2", SetI32(b, 9, 2), Outcome::Rejected, {}, none},
        {"minor_version_1", SetI32(b, 13, 1), Outcome::Records, kBaseRecords, ""},
        {"root_id_names_nothing", SetI32(b, 1, 77), Outcome::Rejected, {}, none},
        {"root_is_the_dictionary", SetI32(b, 1, 3), Outcome::OtherType, {}, none},
        {"root_is_a_string", SetI32(b, 1, 7), Outcome::OtherType, {}, none},
        {"stale_tail_after_end", b + b.substr(100), Outcome::Records, kBaseRecords, ""},
        {"missing_message_end", b.substr(0, b.size() - 1), Outcome::Rejected, {}, none},
        {"invalid_utf8_value", Replace(b, "\x02va", "\x02\xff\xfe"), Outcome::Rejected, {}, none},
        {"overlong_nul_value", Replace(b, "\x02va", "\x02\xc0\x80"), Outcome::Rejected, {}, none},
        {"encoded_surrogate_value", Replace(b, "\x02va", "\x03\xed\xa0\x80"), Outcome::Rejected, {}, none},
        {"invalid_utf8_in_a_type_name",
         Replace(b, "System.Collections.Generic.GenericEqualityComparer",
                 "System.Collections.Generic.GenericEqualityCompar\xc3\x28"),
         Outcome::Rejected,
         {},
         none},
        {"duplicate_key", Replace(b, "\x02kb", "\x02ka"), Outcome::Rejected, {}, none},
        {"null_key", Replace(b, Str(7, "ka"), "\x0a"), Outcome::Rejected, {}, none},
        {"null_value_reads_as_empty",
         Replace(b, Str(8, "va"), "\x0a"),
         Outcome::Records,
         {{{"ka", ""}, {"kb", "vb"}}},
         R"([{"ka":null,"kb":"vb"}])"},
        {"value_refers_back_to_a_key",
         Replace(b, Str(11, "vb"), Ref(7)),
         Outcome::Records,
         {{{"ka", "va"}, {"kb", "ka"}}},
         ""},
        {"forward_string_reference",
         Replace(b, Str(8, "va"), Ref(11)),
         Outcome::Records,
         {{{"ka", "vb"}, {"kb", "vb"}}},
         ""},
        {"reference_names_nothing", Replace(b, Str(8, "va"), Ref(99)), Outcome::Rejected, {}, none},
        {"duplicate_object_id", Replace(b, Str(8, "va"), Str(7, "va")), Outcome::Rejected, {}, "", true},
        {"class_with_id_of_unknown_layout",
         Replace(b, "\x01" + I32(-9) + I32(-6), "\x01" + I32(-9) + I32(-100)),
         Outcome::Rejected,
         {},
         none},
        {"class_with_id_of_a_string",
         Replace(b, "\x01" + I32(-9) + I32(-6), "\x01" + I32(-9) + I32(7)),
         Outcome::Rejected,
         {},
         none},
        {"size_larger_than_items", SetI32(b, SizeAt(b), 5), Outcome::Rejected, {}, none},
        {"size_negative", SetI32(b, SizeAt(b), -1), Outcome::Rejected, {}, none},
        {"size_zero", SetI32(b, SizeAt(b), 0), Outcome::Records, {}, ""},
        {"hash_size_zero_ignores_pairs", SetI32(b, HashSizeAt(b), 0), Outcome::Records, {{}}, ""},
        {"hash_size_negative", SetI32(b, HashSizeAt(b), -3), Outcome::Rejected, {}, none},
        {"items_element_is_a_string",
         Replace(b, Ref(3) + "\x0d\x03", Ref(7) + "\x0d\x03"),
         Outcome::Rejected,
         {},
         none},
        {"null_list_element_is_skipped",
         Replace(b, Ref(3) + "\x0d\x03", "\x0a\x0d\x03"),
         Outcome::Records,
         {},
         "[null]"},
        // Sole guard: no other test reads a null run past the end of its array.
        {"null_run_longer_than_array",
         Replace(b, Ref(3) + "\x0d\x03", Ref(3) + "\x0d\x04"),
         Outcome::Rejected,
         {},
         none},
        {"null_run_of_zero",
         Replace(b, Ref(3) + "\x0d\x03", Ref(3) + "\x0d\x00\x0d\x03"),
         Outcome::Rejected,
         {},
         none},
        {"null_run_outside_an_array", Replace(b, Ref(4), "\x0d\x01"), Outcome::Rejected, {}, "", true},
        {"null_run_of_2_pow_31_slots",
         Replace(SetI32(b, ItemsLengthAt(b), 0x7FFFFFFF), Ref(3) + "\x0d\x03",
                 Ref(3) + "\x0e" + I32(0x7FFFFFFE)),
         Outcome::Records, kBaseRecords, ""},
        {"items_length_2_pow_31", SetI32(b, ItemsLengthAt(b), 0x7FFFFFFF), Outcome::Rejected, {}, ""},
        {"items_length_negative", SetI32(b, ItemsLengthAt(b), -4), Outcome::Rejected, {}, none},
        {"items_rank_zero", SetI32(b, ItemsLengthAt(b) - 4, 0), Outcome::Rejected, {}, none},
        {"string_length_2_pow_31_minus_1",
         Replace(b, "\x02va", "\xff\xff\xff\xff\x07va"),
         Outcome::Rejected,
         {},
         none},
        {"string_length_beyond_int32",
         Replace(b, "\x02va", "\xff\xff\xff\xff\x08va"),
         Outcome::Rejected,
         {},
         none},
        {"string_length_of_six_bytes",
         Replace(b, "\x02va", "\x82\x80\x80\x80\x80\x00va"),
         Outcome::Rejected,
         {},
         none},
        {"member_count_2_pow_31", HugeMemberCount(), Outcome::Rejected, {}, none},
        {"record_type_2", ComparerType(0x02), Outcome::Rejected, {}, "", true},
        {"record_type_3", ComparerType(0x03), Outcome::Rejected, {}, none},
        {"record_type_method_call", ComparerType(0x15), Outcome::Rejected, {}, none},
        {"record_type_18", ComparerType(0x12), Outcome::Rejected, {}, none},
        {"record_type_255", ComparerType(0xFF), Outcome::Rejected, {}, none},
        {"nesting_100000_deep", DeepNesting(100000), Outcome::Rejected, {}, ""},
        {"nesting_60_deep_is_fine_but_not_a_list", DeepNesting(60), Outcome::OtherType, {}, ""},
        {"list_in_a_library_record_for_mscorlib",
         ListInLibrary("mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089"),
         Outcome::Records, kBaseRecords, ""},
        {"list_in_a_foreign_library", ListInLibrary("Game, Version=1.0.0.0"), Outcome::OtherType, {}, none},
        {"list_in_an_undefined_library", ListInLibrary("mscorlib", false), Outcome::Rejected, {}, none},
        {"items_element_class_of_mscorlib",
         ItemsElementInLibrary("mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089"),
         Outcome::Records, kBaseRecords, ""},
        {"items_element_class_of_a_foreign_library",
         ItemsElementInLibrary("Game, Version=1.0.0.0"),
         Outcome::Rejected,
         {},
         none},
        {"list_members_reordered", ListMembersReordered(), Outcome::Records, kBaseRecords, ""},
        {"mscorlib_2_0_names", ReplaceAll(b, "Version=4.0.0.0", "Version=2.0.0.0"), Outcome::Records,
         kBaseRecords, ""},
        {"foreign_generic_arguments", ReplaceAll(b, "mscorlib", "mscorlic"), Outcome::OtherType, {}, none},
        {"strings_shared_far_beyond_the_file_size", Amplified(), Outcome::OverBounds, {}, ""},
        // Absolute bounds: a list of more elements, a stream of more items or a file of more
        // bytes than a device ever holds is damaged, though a .NET reader would take it.
        {"a_million_references_to_one_dictionary",
         SharedDictionaryFile(1000000),
         Outcome::OverBounds,
         {},
         ""},
        {"20001_references_to_one_dictionary", SharedDictionaryFile(20001), Outcome::OverBounds, {}, ""},
        {"20000_references_to_one_dictionary", SharedDictionaryFile(20000), Outcome::Records,
         std::vector<PayRecord>(20000, kBaseRecords[0]), ""},
        {"1300000_array_slots_beside_the_list", ManySlots(1300000), Outcome::OverBounds, {}, ""},
        {"33_MiB_file", b + std::string(33u << 20, 'x'), Outcome::OverBounds, {}, ""},
    };
    // Where Mono should read the same records, its answer is derived from them. Cases where it
    // differs bring their own text: a null value is null to Mono and "" here, and a null list
    // element is [null] there and skipped here. The case of 2^31 slots is left out by name, as
    // Mono would have to allocate them.
    for (auto& c : cases)
        if (c.monoJson.empty() && !c.stricter && c.outcome == Outcome::Records &&
            std::string(c.name) != "null_run_of_2_pow_31_slots")
            c.monoJson = ToJsonList(c.records);
    return cases;
}

TEST(PayFileHostile, EachCaseGivesItsOutcome) {
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.name);
        const auto parsed = ParsePayFile(c.bytes);
        switch (c.outcome) {
            case Outcome::Records:
                // ASSERT leaves the whole test, so later cases do not run after this failure; the
                // EXPECT checks let the loop go on.
                ASSERT_TRUE(parsed.ok) << parsed.error;
                EXPECT_EQ(parsed.records, c.records);
                break;
            case Outcome::OtherType:
                EXPECT_FALSE(parsed.ok);
                // rfind() from position 0 can match only at the start, which makes this a prefix
                // test.
                EXPECT_EQ(parsed.error.rfind("another type: ", 0), 0u) << parsed.error;
                break;
            case Outcome::Rejected:
                EXPECT_FALSE(parsed.ok);
                EXPECT_TRUE(parsed.records.empty());
                EXPECT_FALSE(parsed.error.empty());
                // A damaged file must not pass for a healthy one of another type or for one that
                // is merely too large, so both prefixes are ruled out.
                EXPECT_NE(parsed.error.rfind("another type: ", 0), 0u) << parsed.error;
                EXPECT_NE(parsed.error.rfind("over bounds: ", 0), 0u) << parsed.error;
                break;
            case Outcome::OverBounds:
                EXPECT_FALSE(parsed.ok);
                EXPECT_TRUE(parsed.records.empty());
                EXPECT_EQ(parsed.error.rfind("over bounds: ", 0), 0u) << parsed.error;
                break;
        }
    }
}

// The crafted files are worth only as much as BinaryFormatter's agreement with them.
TEST(PayFileHostile, BinaryFormatterAgreesWithTheVerdicts) {
    const std::string why = CheckerMissingReason();
    // A missing checker fails the test instead of skipping it, so the agreement cannot go
    // unchecked unnoticed.
    ASSERT_TRUE(why.empty()) << why;
    TempDir dir;
    for (const auto& c : Cases()) {
        // No expected answer means that Mono is not asked about this case.
        if (c.monoJson.empty()) continue;
        SCOPED_TRACE(c.name);
        const std::string bin = dir.File(std::string(c.name) + ".bin"),
                          json = dir.File(std::string(c.name) + ".json");
        WriteBytes(bin, c.bytes);
        WriteBytes(json, c.monoJson);
        // The checker compares its own reading of the file with the JSON beside it; exit code 0
        // means they agree.
        auto r = Checker({"check", bin, json});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
}

// Files holding lists of records and files whose root is something else, so that both kinds of
// verdict are tried on incomplete data.
std::vector<std::string> ReferenceFiles() {
    return {"a_empty.bin",          "a_empty_after_consume.bin",
            "b_one_record.bin",     "c_three_records.bin",
            "d_dictionary.bin",     "d_dictionary_array.bin",
            "d_int32.bin",          "d_list_of_dictionary_string_object.bin",
            "d_list_of_string.bin", "d_root_id_is_pair_array.bin",
            "d_string.bin"};
}

TEST(PayFileHostile, EveryTruncationOfEveryReferenceFileIsRejected) {
    for (const auto& name : ReferenceFiles()) {
        SCOPED_TRACE(name);
        const std::string bytes = ReadBytes(TestdataFile(name));
        // Runs from the empty prefix to the one that lacks just the last byte.
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            const auto parsed = ParsePayFile(bytes.substr(0, n));
            ASSERT_FALSE(parsed.ok) << "prefix of " << n << " bytes";
            // Even when the root's type can already be read, a cut file must count as damaged. The
            // reader may therefore report another type only once the stream has proved complete.
            ASSERT_NE(parsed.error.rfind("another type: ", 0), 0u) << "prefix of " << n << " bytes";
        }
    }
}

// Every byte of a file set to values that mean something to the format (record types,
// lengths, signs): whatever the verdict, a list that reads writes and reads back the same.
TEST(PayFileHostile, EveryByteOverwrittenNeverBreaksTheReader) {
    for (const auto& name : {"b_one_record.bin", "c_three_records.bin"}) {
        SCOPED_TRACE(name);
        const std::string bytes = ReadBytes(TestdataFile(name));
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            for (unsigned char v : {0x00, 0x0b, 0x80, 0xff}) {
                // A fresh copy for each value, so no more than one byte differs from the reference
                // file.
                std::string m = bytes;
                m[i] = static_cast<char>(v);
                const auto parsed = ParsePayFile(m);
                // Rejection is a fine result here; the rest checks only what the reader accepted.
                if (!parsed.ok) continue;
                // Records are compared, not bytes: the writer has its own layout and need not
                // reproduce the altered file. A failure means that the reader accepted records
                // which the writer cannot carry through.
                const auto again = ParsePayFile(SerializePayFile(parsed.records));
                ASSERT_TRUE(again.ok) << "offset " << i << " value " << int(v) << ": " << again.error;
                ASSERT_EQ(again.records, parsed.records) << "offset " << i << " value " << int(v);
            }
        }
    }
}

}  // namespace
}  // namespace ORB::Test::Gplay
