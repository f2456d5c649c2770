// orb-payfile run as a process: dump and write, their exit codes and messages.
#include <gtest/gtest.h>

#include "gplay/PayFileTestSupport.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace ORB::Test::Gplay {
namespace {

// orb-payfile with these arguments (through the emulator on a cross build).
ProcessResult RunTool(std::vector<std::string> args, const std::string& stdinText = "") {
    // The tool goes in front before TargetCommand sees the list, so an emulator is put ahead of
    // the whole command.
    args.insert(args.begin(), ORB_PAYFILE_TOOL);
    return RunProcess(TargetCommand(std::move(args)), stdinText);
}

TEST(PayfileTool, DumpPrintsEachReferenceListAsItsJson) {
    // The reference .json files use the same layout: one record per line.
    for (const char* name : {"a_empty", "a_empty_after_consume", "b_one_record", "c_three_records"}) {
        SCOPED_TRACE(name);
        auto r = RunTool({"dump", TestdataFile(std::string(name) + ".bin")});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Whole bytes are compared, so line breaks and the final newline count too.
        EXPECT_EQ(r.out, ReadBytes(TestdataFile(std::string(name) + ".json")));
        EXPECT_EQ(r.err, "");
    }
}

// Status 1 stands for a wrong command line or a file that can't be read, and status 2 for a file
// that was read but doesn't hold a payment list. Scripts can tell the two apart only as long as
// both stay as they are here.
TEST(PayfileTool, DumpExitCodes) {
    TempDir dir;
    WriteBytes(dir.File("text"), "not a stream");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* errPart;
    } cases[] = {
        {"another_type", {"dump", TestdataFile("d_list_of_string.bin")}, 2, "another type: "},
        {"not_serialized", {"dump", dir.File("text")}, 2, "not a serialized object: "},
        {"missing_file", {"dump", dir.File("absent")}, 1, "no such file"},
        {"a_folder", {"dump", dir.Path()}, 1, "cannot read"},
        {"no_file_argument", {"dump"}, 1, "usage:"},
        {"unknown_command", {"show", dir.File("text")}, 1, "usage:"},
        {"no_arguments", {}, 1, "usage:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = RunTool(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        // Only a part of the message is fixed, which leaves room for a path or a type name around
        // it.
        EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
        // Nothing may reach standard output on failure, or a caller that redirects it would take
        // the rest for a list.
        EXPECT_EQ(r.out, "");
    }
}

// A support tool shows the file as it is: a null element or value (a .NET build can
// write both) is null, not "" and not left out.
TEST(PayfileTool, DumpShowsNullsAsNull) {
    TempDir dir;
    auto written = WriteMoreVectors(dir.Path());
    ASSERT_EQ(written.exitCode, 0) << written.err;
    const std::pair<const char*, const char*> cases[] = {
        {"null_element.bin", "[\n{\"a\":\"1\"},\nnull,\n{\"b\":\"2\"}\n]\n"},
        {"null_value.bin", "[\n{\"a\":null,\"b\":\"2\"}\n]\n"},
    };
    for (const auto& [file, json] : cases) {
        SCOPED_TRACE(file);
        auto r = RunTool({"dump", dir.File(file)});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // This differs from ParsePayFile on purpose of display: null_element.bin dumps three
        // elements here, while the SDK's reading of the same file has two records.
        EXPECT_EQ(r.out, json);
    }
}

// Over the SDK's bounds the tool neither aborts nor runs out of memory: status 2 and why.
TEST(PayfileTool, OverBoundsIsADataErrorWithAMessage) {
    TempDir dir;
    // At 5 bytes a reference this is about 5 MB, well under the 33554432-byte limit on files, so
    // it is the element count that must stop it.
    WriteBytes(dir.File("shared.bin"), SharedDictionaryFile(1000000));
    // 33 << 20 is 34603008 bytes, 1 MiB over the limit. The content is no payment list either, yet
    // the message has to name the size.
    WriteBytes(dir.File("large.bin"), std::string(33u << 20, '\0'));
    std::string many = "[";
    // The loop runs from 0 to 20000 inclusive and so makes 20001 empty objects, one more than
    // allowed. The first has no comma before it.
    for (int i = 0; i <= 20000; ++i) many += i == 0 ? "{}" : ",{}";
    many += "]";
    WriteBytes(dir.File("many.json"), many);
    WriteBytes(dir.File("old.bin"), "old content");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* errPart;
    } cases[] = {
        {"a_million_shared_records",
         {"dump", dir.File("shared.bin")},
         "over bounds: the list has 1000000 elements, more than 20000"},
        {"33_MiB", {"dump", dir.File("large.bin")}, "over bounds: the file has more than 33554432 bytes"},
        {"write_20001_records",
         {"write", dir.File("many.json"), dir.File("old.bin")},
         "over bounds: more than 20000 records"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = RunTool(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
        // A plain truth check with the size keeps a failure from printing megabytes of output into
        // the log.
        EXPECT_TRUE(r.out.empty()) << r.out.size() << " bytes on standard output";
    }
    // The refused write named this file as its target, so its old bytes must still be there.
    EXPECT_EQ(ReadBytes(dir.File("old.bin")), "old content");
}

TEST(PayfileTool, HelpGoesToStdout) {
    // Help that was asked for is a success on standard output, unlike the usage text of a wrong
    // command line, which goes to standard error with status 1.
    auto r = RunTool({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("orb-payfile write JSON FILE"), std::string::npos);
    EXPECT_NE(r.out.find("'-'"), std::string::npos);
}

TEST(PayfileTool, WriteFromAFileOrStdinThenDump) {
    TempDir dir;
    // The text has a 3-byte and a 4-byte UTF-8 character, an empty value and an empty record,
    // which are the cases a round trip could easily lose.
    const std::string json =
        "[{\"product_id\":\"gem_\xe6\xb5\x8b\",\"purchase_token\":\"t\xf0\x9f\x92\x8e\",\"reason\":\"\"},\n{}"
        "]";
    WriteBytes(dir.File("in.json"), json);
    auto w = RunTool({"write", dir.File("in.json"), dir.File("a.bin")});
    ASSERT_EQ(w.exitCode, 0) << w.err;
    auto s = RunTool({"write", "-", dir.File("b.bin")}, json);
    ASSERT_EQ(s.exitCode, 0) << s.err;
    // The source of the JSON must not affect the result: the named file and standard input give
    // the same bytes.
    EXPECT_EQ(ReadBytes(dir.File("a.bin")), ReadBytes(dir.File("b.bin")));
    auto d = RunTool({"dump", dir.File("a.bin")});
    EXPECT_EQ(d.exitCode, 0) << d.err;
    // The dump has its own layout: the input's "[{" comes back as "[", a line break and "{", and a
    // newline ends the text.
    EXPECT_EQ(d.out,
              "[\n{\"product_id\":\"gem_\xe6\xb5\x8b\",\"purchase_token\":\"t\xf0\x9f\x92\x8e\",\"reason\":"
              "\"\"},\n{}\n]"
              "\n");
}

TEST(PayfileTool, WriteOfTheReferenceJsonGivesTheReferenceBytes) {
    TempDir dir;
    auto w = RunTool({"write", TestdataFile("b_one_record.json"), dir.File("b.bin")});
    ASSERT_EQ(w.exitCode, 0) << w.err;
    // Reading back correctly would not be enough here: the tool's output has to match the
    // reference file byte for byte.
    EXPECT_EQ(ReadBytes(dir.File("b.bin")), ReadBytes(TestdataFile("b_one_record.bin")));
}

// Each refusal must name what is wrong and leave the target alone. Elements are counted from 0, so
// in [{}, {"a":1}] the number is reported in element 1. A null value is refused too, which means
// that a dump showing nulls can't be written back unchanged.
TEST(PayfileTool, WriteRefusesWhatIsNotAListOfStringDictionaries) {
    TempDir dir;
    WriteBytes(dir.File("old.bin"), "old content");
    struct Case {
        const char* name;
        const char* json;
        const char* errPart;
    } cases[] = {
        {"not_json", "[{", "is not JSON"},
        {"an_object", "{\"a\":\"b\"}", "does not hold a JSON array"},
        {"null", "null", "does not hold a JSON array"},
        {"element_not_object", "[\"a\"]", "element 0 is not an object"},
        {"number_value", "[{}, {\"a\":1}]", "element 1 key \"a\" is not a string"},
        {"null_value", "[{\"a\":null}]", "element 0 key \"a\" is not a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = RunTool({"write", "-", dir.File("old.bin")}, c.json);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
        // The same target serves all cases, so it is checked after each one.
        EXPECT_EQ(ReadBytes(dir.File("old.bin")), "old content");
    }
    auto missing = RunTool({"write", dir.File("absent.json"), dir.File("old.bin")});
    EXPECT_EQ(missing.exitCode, 1);
    // The input is a valid empty list, which leaves the absent folder as the only cause of
    // failure. The tool doesn't create parent folders.
    auto badTarget = RunTool({"write", "-", dir.File("no/such/folder/x.bin")}, "[]");
    EXPECT_EQ(badTarget.exitCode, 1);
    EXPECT_NE(badTarget.err.find("cannot write"), std::string::npos) << badTarget.err;
}

}  // namespace
}  // namespace ORB::Test::Gplay
