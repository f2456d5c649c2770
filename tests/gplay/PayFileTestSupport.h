#pragma once
// Helpers of the completed-payment file tests: the reference folder, JSON lists, and
// running the Mono checker and the orb-payfile tool as processes.
#include <optional>
#include <string>
#include <vector>

#include "sdk/pay/gplay/PayFileFormat.h"

namespace ORB::Test::Gplay {

using ORB::Gplay::PayRecord;

// The folder of reference files (tests/gplay/data); the tests fail (not skip) when it is missing.
std::string TestdataDir();
std::string TestdataFile(const std::string& name);

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);

// A .json list of the reference folder: nullopt for `null` (no list expected).
std::optional<std::vector<PayRecord>> ParseJsonList(const std::string& text);
// The checker's reading of a file (read-array) as this SDK reads it: null elements
// skipped, null values as "".
std::vector<PayRecord> MonoReadingAsSdk(const std::string& text);
// The records as the checker's JSON (array of objects of strings).
std::string ToJsonList(const std::vector<PayRecord>& records);

struct ProcessResult {
    int exitCode = -1;  // -1 when it could not start or did not exit normally
    std::string out;
    std::string err;
};
// Runs argv[0] (a path) with stdin from stdinText.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& stdinText = "");

// A file of one dictionary ({"ka":"va","kb":"vb"}) listed `slots` times: every list
// element a reference to it, 5 bytes each (a million of them: a 5 MB file).
std::string SharedDictionaryFile(int slots);

// The Mono checker: empty when it was not built (the caller fails with why).
std::string CheckerMissingReason();
// mono payfile_check.exe ARGS... (check FILE JSON, read-array FILE, write JSON FILE)
ProcessResult Checker(const std::vector<std::string>& args);
// mono reference_files.exe OUTDIR: the reference folder's files, written afresh.
ProcessResult WriteReferenceFiles(const std::string& outDir);
// mono more_vectors.exe OUTDIR: further files written by BinaryFormatter.
ProcessResult WriteMoreVectors(const std::string& outDir);

}  // namespace ORB::Test::Gplay
