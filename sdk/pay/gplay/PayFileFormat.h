#pragma once
// The completed-payment file's bytes: a .NET List<Dictionary<string,string>> in the
// binary stream format [MS-NRBF], exactly as BinaryFormatter writes it, so that files
// move between this SDK and a .NET build of a game.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace ORB::Gplay {

// One dictionary; keys in file (insertion) order.
using PayRecord = std::vector<std::pair<std::string, std::string>>;

// Absolute bounds of the file, far above what a device ever holds (a handful of
// purchases awaiting verification, some thousands after a long outage) and far below what
// would hurt it. A file over any of them is damaged, whatever a .NET reader would say.
inline constexpr std::size_t kMaxPayFileBytes = 32u << 20;
// List elements, null ones included.
inline constexpr std::size_t kMaxPayFileRecords = 20000;
// The records' texts as decoded, a text shared by reference counted at each use.
inline constexpr std::size_t kMaxPayFileDecodedBytes = 48u << 20;

struct PayFileParse {
    bool ok = false;                 // the bytes hold such a list
    std::vector<PayRecord> records;  // when ok
    std::string error;               // when not: why, for a log line
    // Where the file held null, for tools that show it as it is (the SDK reads the
    // records only): positions in the list of the null elements (records has none for
    // them), and the (record index, key index) of each null value (read as "").
    std::vector<std::size_t> nullElements;
    std::vector<std::pair<std::size_t, std::size_t>> nullValues;
};

// How error tells the two failures apart: a well-formed stream whose root object is not
// such a list (a .NET reader would return another type: no log, the file reads as absent)
// gives an error starting with "another type: "; every other error (bytes that are no
// serialized object, starting "not a serialized object: ", or a list that a .NET reader
// could not use, starting "unusable list: ") is one a .NET reader would throw.

// Strict and bounded: every length, count and reference is checked against the bytes
// present, so hostile or truncated input gives ok == false, never a crash or an
// allocation larger than the input justifies. Bytes after the stream's end record are
// ignored. A null list element is skipped and a null value reads as "" (a .NET build can
// write both; the SDK never does). Strings must be valid UTF-8, as .NET's reader demands.
// Over the bounds above the error starts with "over bounds: ".
PayFileParse ParsePayFile(const std::string& bytes);

// The bytes BinaryFormatter writes for records (texts are UTF-8 in and out), byte for byte
// as it writes a list built by Add calls from records whose equal texts are one string.
// A repeated key keeps its first place and takes the last value (dictionary[key] = value);
// ill-formed UTF-8 is written as U+FFFD, so the file always stays readable by .NET.
std::string SerializePayFile(const std::vector<PayRecord>& records);

}  // namespace ORB::Gplay
