// Files written by .NET's BinaryFormatter (Mono) read as the lists beside them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "gplay/PayFileTestSupport.h"
#include "support/TempDir.h"

namespace ORB::Test::Gplay {
namespace {

using ORB::Gplay::ParsePayFile;

// One line of MANIFEST.tsv, with its first four columns in order. The record count stays text and
// is compared as text.
struct ManifestRow {
    std::string file;
    std::string expect;  // list, other-type, or anything else for "rejected"
    std::string records;
    std::string canonical;
};

// A missing file gives no rows instead of an error, so the tests that use this check the number of
// rows first; otherwise a loop over them would pass without testing anything.
std::vector<ManifestRow> Manifest() {
    std::vector<ManifestRow> rows;
    std::ifstream f(TestdataFile("MANIFEST.tsv"));
    std::string line;
    std::getline(f, line);  // column names
    while (std::getline(f, line)) {
        if (line.empty()) continue;
        std::vector<std::string> cols;
        std::stringstream ss(line);
        std::string col;
        while (std::getline(ss, col, '\t')) cols.push_back(col);
        // Rows with fewer than four columns are skipped, which also keeps the indexing below in
        // range.
        if (cols.size() < 4) continue;
        rows.push_back({cols[0], cols[1], cols[2], cols[3]});
    }
    return rows;
}

TEST(PayFileReference, FolderIsPresent) {
    struct stat st {};
    ASSERT_EQ(stat(TestdataFile("MANIFEST.tsv").c_str(), &st), 0)
        << "reference folder missing: " << TestdataDir() << " (scripts/make-payfile-data.sh writes it)";
    EXPECT_GE(Manifest().size(), 11u);
}

TEST(PayFileReference, EveryFileReadsAsItsJson) {
    const auto rows = Manifest();
    ASSERT_FALSE(rows.empty()) << "no MANIFEST.tsv rows in " << TestdataDir();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        // Drops the 4 characters of the extension: b_one_record.bin becomes b_one_record, whose
        // list is b_one_record.json.
        const std::string base = row.file.substr(0, row.file.size() - 4);
        const auto parsed = ParsePayFile(ReadBytes(TestdataFile(row.file)));
        const auto expected = ParseJsonList(ReadBytes(TestdataFile(base + ".json")));
        if (row.expect == "list") {
            // Has to come before *expected is used. A failed ASSERT ends the whole test, so later
            // rows then go unchecked.
            ASSERT_TRUE(expected.has_value());
            ASSERT_TRUE(parsed.ok) << parsed.error;
            EXPECT_EQ(std::to_string(parsed.records.size()), row.records);
            EXPECT_EQ(parsed.records, *expected);
        } else {
            // For a file that must be refused the JSON beside it is `null`, which ParseJsonList
            // turns into nullopt.
            EXPECT_FALSE(expected.has_value());
            EXPECT_FALSE(parsed.ok);
            EXPECT_TRUE(parsed.records.empty());
            // rfind from position 0 can match only at the start, so this is a prefix test. The
            // comparison below works both ways: other-type rows need the prefix and all other
            // refused rows must not have it.
            const bool otherType = parsed.error.rfind("another type: ", 0) == 0;
            EXPECT_EQ(otherType, row.expect == "other-type") << parsed.error;
        }
    }
}

std::vector<std::string> FileNames(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            // Leaves out "." and ".." along with hidden files. The name is copied into a string,
            // as the entry may be overwritten by the next readdir.
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        }
        closedir(d);
    }
    // readdir gives no fixed order, and the lists of two folders are compared element by element.
    std::sort(names.begin(), names.end());
    return names;
}

// The committed files are what the writer program makes today: a change to it (or a
// hand edit of a file) that is not followed by scripts/make-payfile-data.sh shows here.
TEST(PayFileReference, CommittedFilesAreWhatTheWriterProgramWrites) {
    const std::string why = CheckerMissingReason();
    ASSERT_TRUE(why.empty()) << why;
    TempDir dir;
    auto written = WriteReferenceFiles(dir.Path());
    ASSERT_EQ(written.exitCode, 0) << written.err;
    const auto names = FileNames(dir.Path());
    // Comparing the name lists finds a file that is extra or absent on either side; the loop below
    // compares contents.
    EXPECT_EQ(names, FileNames(TestdataDir()));
    // Two empty folders would also be equal, so a minimum is needed. Eleven manifest rows with a
    // .bin and a .json each, plus MANIFEST.tsv, make 23.
    EXPECT_GE(names.size(), 23u);
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        // Comparing inside EXPECT_TRUE keeps the raw bytes of a binary file out of the failure
        // message.
        EXPECT_TRUE(ReadBytes(dir.File(name)) == ReadBytes(TestdataFile(name)))
            << "differs from the committed file";
    }
}

// Spot checks that do not come from the .json files: text the reader must not alter.
TEST(PayFileReference, NonAsciiAndSharedStringsComeThroughIntact) {
    const auto b = ParsePayFile(ReadBytes(TestdataFile("b_one_record.bin")));
    ASSERT_TRUE(b.ok) << b.error;
    // The sizes are asserted first because the indexing below would otherwise run past the end.
    // The indexes also fix the order of the keys.
    ASSERT_EQ(b.records.size(), 1u);
    ASSERT_EQ(b.records[0].size(), 10u);
    EXPECT_EQ(b.records[0][2], (std::pair<std::string, std::string>("reason", "")));
    EXPECT_EQ(b.records[0][7],
              (std::pair<std::string, std::string>("character_id", "1")));  // a back reference
    EXPECT_EQ(b.records[0][9], (std::pair<std::string, std::string>("server_id", "1")));

    const auto c = ParsePayFile(ReadBytes(TestdataFile("c_three_records.bin")));
    ASSERT_TRUE(c.ok) << c.error;
    ASSERT_EQ(c.records.size(), 3u);
    EXPECT_EQ(c.records[0][0].second, "gem_pack_\xe6\xb5\x8b\xe8\xaf\x95");
    // The last character before ".AO" takes 4 bytes in UTF-8 but is a surrogate pair in .NET's
    // UTF-16 strings, so it must come through as one character.
    EXPECT_EQ(c.records[0][3].second, "tok.\xe6\xb5\x8b\xe8\xaf\x95\xf0\x9f\x92\x8e.AO-J1OwzQ");
    // A length above 127 needs more than one byte in the stream's 7-bit length prefix: 344 is 2 *
    // 128 + 88, stored as D8 02.
    EXPECT_EQ(c.records[0][5].second.size(), 344u);
    // Equal records are both kept; the reader doesn't merge them.
    EXPECT_EQ(c.records[1], c.records[2]);
}

// What a .NET build can leave besides the SDK's own shapes (other comparers, nulls, a
// dictionary listed twice, removed entries, spare capacity), written by BinaryFormatter
// on the spot; each must read as BinaryFormatter itself reads it.
TEST(PayFileReference, FilesOfOtherShapesReadAsBinaryFormatterReadsThem) {
    const std::string why = CheckerMissingReason();
    ASSERT_TRUE(why.empty()) << why;
    TempDir dir;
    auto written = WriteMoreVectors(dir.Path());
    ASSERT_EQ(written.exitCode, 0) << written.err;
    const char* names[] = {"comparer_ordinal",
                           "comparer_ordinal_ignore_case",
                           "comparer_invariant_culture_ignore_case",
                           "comparers_mixed",
                           "null_element",
                           "null_value",
                           "same_dictionary_twice",
                           "after_consume_duplicate",
                           "removed_and_added_key",
                           "hundred_records",
                           "capacity_1000",
                           "empty_dictionaries",
                           "five_thousand_keys",
                           "unshared_strings"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string bin = dir.File(std::string(name) + ".bin");
        auto mono = Checker({"read-array", bin});
        ASSERT_EQ(mono.exitCode, 0) << mono.err;
        const auto parsed = ParsePayFile(ReadBytes(bin));
        ASSERT_TRUE(parsed.ok) << parsed.error;
        // Mono's output passes through MonoReadingAsSdk first, since it still shows the nulls that
        // the SDK drops or turns into "".
        EXPECT_EQ(parsed.records, MonoReadingAsSdk(mono.out));
    }
    // Spot checks of the choices for nulls, against literals.
    EXPECT_EQ(ParsePayFile(ReadBytes(dir.File("null_element.bin"))).records,
              (std::vector<PayRecord>{{{"a", "1"}}, {{"b", "2"}}}));
    // MonoReadingAsSdk applies the same null rules as the parser, so only a literal shows that the
    // rules themselves are the intended ones.
    EXPECT_EQ(ParsePayFile(ReadBytes(dir.File("null_value.bin"))).records,
              (std::vector<PayRecord>{{{"a", ""}, {"b", "2"}}}));
    // The key e stands second because a .NET Dictionary reuses the slot of a removed entry.
    // Records follow that stored order, not the order in which keys were added.
    EXPECT_EQ(ParsePayFile(ReadBytes(dir.File("removed_and_added_key.bin"))).records,
              (std::vector<PayRecord>{{{"a", "1"}, {"e", "5"}, {"c", "3"}, {"d", "4"}}}));
}

}  // namespace
}  // namespace ORB::Test::Gplay
