#pragma once
// The completed-payment file's bytes: a .NET List<Dictionary<string,string>> in the
// binary stream format [MS-NRBF], exactly as BinaryFormatter writes it, so that files
// move between this SDK and a .NET build of a game.
#include <string>
#include <utility>
#include <vector>

namespace ORB::Gplay {

// One dictionary; keys in file (insertion) order.
using PayRecord = std::vector<std::pair<std::string, std::string>>;

struct PayFileParse {
    bool ok = false;                 // the bytes hold such a list
    std::vector<PayRecord> records;  // when ok
    std::string error;               // when not: why, for a log line
};

// Strict and bounded: every length, count and reference is checked against the bytes
// present, so hostile or truncated input gives ok == false, never a crash or an
// allocation larger than the input justifies.
PayFileParse ParsePayFile(const std::string& bytes);

// The bytes BinaryFormatter writes for records (texts are UTF-8 in and out).
std::string SerializePayFile(const std::vector<PayRecord>& records);

}  // namespace ORB::Gplay
