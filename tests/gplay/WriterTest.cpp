// The writer emits BinaryFormatter's own bytes, and .NET's reader (Mono) reads them back.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "gplay/PayFileTestSupport.h"
#include "support/TempDir.h"

namespace ORB::Test::Gplay {
namespace {

using ORB::Gplay::ParsePayFile;
using ORB::Gplay::SerializePayFile;

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Every record has the same keys but its own values: in Records(5, 2) the third record holds
// key0=v200 and key1=v201. Values stay distinct for up to 100 keys, so only the keys are shared
// strings.
std::vector<PayRecord> Records(int count, int keys) {
    std::vector<PayRecord> records;
    for (int i = 0; i < count; ++i) {
        PayRecord r;
        for (int k = 0; k < keys; ++k)
            r.emplace_back("key" + std::to_string(k), "v" + std::to_string(i * 100 + k));
        records.push_back(r);
    }
    return records;
}

// One of the SDK's records, with text from outside the ASCII range and the BMP.
PayRecord SdkRecord() {
    // The escapes are UTF-8. The four-byte ones lie outside the BMP and are surrogate pairs in
    // .NET strings. The signature is 86 * 4 = 344 bytes, enough to need a two-byte length prefix.
    return {{"product_id", "gem_pack_\xe6\xb5\x8b\xe8\xaf\x95"},
            {"order_id", "ORD-1"},
            {"reason", ""},
            {"purchase_token", "tok.\xf0\x9f\x92\x8e\xf0\x9f\x98\x80.AO"},
            {"purchase_state", "1"},
            {"signature", Repeat("c2ln", 86)},
            {"iap_data", "{\"orderId\":\"GPA.1\",\n\"note\":\"\xe7\xa4\xbc\xe7\x89\xa9 \xf0\x9f\x8e\x81\"}"},
            {"character_id", "\xe8\xa7\x92\xe8\x89\xb2"},
            {"account_id", "10001"},
            {"server_id", "1"}};
}

// The name is also the stem of the files written to the temporary directory, so it must be unique
// and valid in a file name.
struct ListCase {
    const char* name;
    std::vector<PayRecord> records;
};

// Lists that exercise every choice the writer makes: capacities and null runs, member
// counts of empty dictionaries, bucket counts, id numbering around shared strings, and
// lengths whose 7-bit prefix changes size.
std::vector<ListCase> ListCases() {
    // A .NET list doubles its capacity from 4, so 5 records sit in 8 slots, 300 in 512 with 212
    // nulls, and 600 in 1024 with 424. Dictionaries grow through 3, 7, 17 and 37 buckets, which 3,
    // 4, 8 and 18 keys reach. A length prefix takes one byte up to 127, two up to 16383, then
    // three. It counts UTF-8 bytes, not characters: cjk43 is 129 bytes and emoji32 is 128, so both
    // need two.
    return {
        {"empty", {}},
        {"sdk_record", {SdkRecord()}},
        {"two_sdk_records", {SdkRecord(), SdkRecord()}},
        {"five_records_capacity_8", Records(5, 2)},
        {"three_hundred_records_null_run_212", Records(300, 1)},
        {"six_hundred_records_null_run_424", Records(600, 1)},
        {"empty_dictionary_first", {{}, {{"a", "b"}}, {}, {{"c", "d"}}}},
        {"empty_dictionary_later", {{{"a", "b"}}, {}, {{"a", "b"}}}},
        {"only_empty_dictionaries", {{}, {}}},
        {"hash_sizes_3_7_17_37", {Records(1, 3)[0], Records(1, 4)[0], Records(1, 8)[0], Records(1, 18)[0]}},
        {"key_equals_value", {{{"x", "x"}, {"y", "x"}, {"x2", "y"}}}},
        {"value_is_next_key", {{{"a", "b"}, {"b", "a"}}, {{"b", "b"}}}},
        {"length_prefixes",
         {{{"p127", std::string(127, 'a')},
           {"p128", std::string(128, 'b')},
           {"p16383", std::string(16383, 'c')},
           {"p16384", std::string(16384, 'd')},
           {"cjk43", Repeat("\xe6\xb5\x8b", 43)},
           {"emoji32", Repeat("\xf0\x9f\x98\x80", 32)}}}},
        {"control_and_quotes", {{{"k\t\"", "line\nbreak\\ \x01\x1f"}}}},
    };
}

// For the tests that run the external checker. Those that need only the test data or our own
// reader use plain TEST and run without it.
class PayFileWriter : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = CheckerMissingReason();
        // A fatal failure in SetUp keeps the test body from running, so a missing checker shows as
        // a failure with its reason, not as a skipped test.
        ASSERT_TRUE(why.empty()) << why;
    }
    TempDir dir_;
};

TEST(PayFileWriterReference, CanonicalReferenceFilesAreReproducedByteForByte) {
    // The files written by BinaryFormatter from lists built the SDK's way.
    for (const char* name : {"a_empty", "b_one_record"}) {
        SCOPED_TRACE(name);
        const auto records = ParseJsonList(ReadBytes(TestdataFile(std::string(name) + ".json")));
        ASSERT_TRUE(records.has_value());
        EXPECT_EQ(SerializePayFile(*records), ReadBytes(TestdataFile(std::string(name) + ".bin")));
    }
    // The first bytes of every file: header, list object 1.
    EXPECT_EQ(SerializePayFile({}).substr(0, 18),
              std::string("\x00\x01\x00\x00\x00\xff\xff\xff\xff\x01\x00\x00\x00\x00\x00\x00\x00\x04", 18));
    // Even an empty list takes 882 bytes. The comparison above covers the first 18 and passes that
    // length explicitly, because the literal contains NUL bytes that would otherwise end it.
    EXPECT_EQ(SerializePayFile({}).size(), 882u);
}

TEST_F(PayFileWriter, MatchesWhatBinaryFormatterWritesForTheSameList) {
    for (const auto& c : ListCases()) {
        SCOPED_TRACE(c.name);
        const std::string json = dir_.File(std::string(c.name) + ".json");
        const std::string theirs = dir_.File(std::string(c.name) + ".mono.bin");
        WriteBytes(json, ToJsonList(c.records));
        auto r = Checker({"write", json, theirs});
        // Stops here on failure, since the file read next is the one the checker should have
        // written.
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string expected = ReadBytes(theirs);
        const std::string ours = SerializePayFile(c.records);
        // Checked first so that the loop cannot index past the end of expected. The loop then
        // reports one offset instead of dumping two binary strings.
        ASSERT_EQ(ours.size(), expected.size());
        for (std::size_t i = 0; i < ours.size(); ++i)
            ASSERT_EQ(ours[i], expected[i]) << "first difference at offset " << i;
    }
}

TEST_F(PayFileWriter, BinaryFormatterReadsOurFilesAsTheList) {
    auto cases = ListCases();
    // c_three_records' content, which BinaryFormatter itself wrote with less sharing.
    cases.push_back({"c_three_records", *ParseJsonList(ReadBytes(TestdataFile("c_three_records.json")))});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string json = dir_.File(std::string(c.name) + ".json");
        const std::string ours = dir_.File(std::string(c.name) + ".bin");
        WriteBytes(json, ToJsonList(c.records));
        WriteBytes(ours, SerializePayFile(c.records));
        auto r = Checker({"check", ours, json});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The count in the message shows that the checker saw the whole list, which the exit code
        // alone would not; five records must give "match: 5 records".
        EXPECT_NE(r.err.find("match: " + std::to_string(c.records.size()) + " records"), std::string::npos)
            << r.err;
    }
}

TEST(PayFileRoundTrip, WhatIsWrittenReadsBackUnchanged) {
    for (const auto& c : ListCases()) {
        SCOPED_TRACE(c.name);
        // Tests our writer against our reader only, so a mistake both share would pass here; the
        // comparisons with BinaryFormatter cover that.
        const auto parsed = ParsePayFile(SerializePayFile(c.records));
        ASSERT_TRUE(parsed.ok) << parsed.error;
        EXPECT_EQ(parsed.records, c.records);
    }
}

TEST(PayFileRoundTrip, InputTheFormatCannotHoldIsWrittenInItsReadableForm) {
    struct Case {
        const char* name;
        PayRecord in;
        PayRecord out;
    };
    // Invalid UTF-8 becomes U+FFFD (ef bf bd). A cut-off sequence gives one for all its bytes, so
    // "ab" plus e6 b5 ends in a single one, while each byte of an encoded surrogate or overlong
    // form gets its own: six for the pair, two for c0 80. Keys are repaired before duplicates are
    // merged, so ff and fe become the same key and the last value, "2", wins. The split literals
    // stop the hex escape from swallowing the "b".
    const Case cases[] = {
        {"repeated_key_keeps_place_takes_last_value",
         {{"a", "1"}, {"b", "2"}, {"a", "3"}},
         {{"a", "3"}, {"b", "2"}}},
        {"lone_byte",
         {{"k",
           "a\xff"
           "b"}},
         {{"k",
           "a\xef\xbf\xbd"
           "b"}}},
        {"cesu_surrogate_pair",
         {{"k", "\xed\xa0\xbd\xed\xb8\x80"}},
         {{"k", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}}},
        {"overlong_nul", {{"k", "\xc0\x80"}}, {{"k", "\xef\xbf\xbd\xef\xbf\xbd"}}},
        {"truncated_sequence_at_end", {{"k", "ab\xe6\xb5"}}, {{"k", "ab\xef\xbf\xbd"}}},
        {"truncated_sequence_inside", {{"k", "\xf0\x9f\x98x"}}, {{"k", "\xef\xbf\xbdx"}}},
        {"bad_key_collides_after_repair", {{"\xff", "1"}, {"\xfe", "2"}}, {{"\xef\xbf\xbd", "2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is written as a list of one record, hence the size check before the
        // comparison.
        const auto parsed = ParsePayFile(SerializePayFile({c.in}));
        ASSERT_TRUE(parsed.ok) << parsed.error;
        ASSERT_EQ(parsed.records.size(), 1u);
        EXPECT_EQ(parsed.records[0], c.out);
    }
}

}  // namespace
}  // namespace ORB::Test::Gplay
