// orb-payfile: shows and writes the Google Play completed-payment file ("ORB_GPLAY_PATH"),
// a .NET List<Dictionary<string,string>> in BinaryFormatter's format, as JSON.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <orb/platform/AtomicFile.h>
#include "orb/platform/Json.h"
#include "sdk/pay/gplay/PayFileFormat.h"

namespace {

// Dump, Write and Run return these values and main passes them on as the process exit status.
// kUsage spells out the same numbers, so the two have to change together.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;  // bad arguments, or a file that cannot be read or written
constexpr int kExitData = 2;   // the content is not a list of string dictionaries, or over bounds

const char kUsage[] =
    "usage: orb-payfile dump FILE\n"
    "       orb-payfile write JSON FILE\n"
    "\n"
    "dump   prints FILE, a completed-payment file, as a JSON array of objects (keys in\n"
    "       file order), one record per line; a null element or value shows as null.\n"
    "write  writes FILE from JSON, a file holding such an array ('-' reads it from standard\n"
    "       input). Values must be strings; a repeated key keeps its last value. FILE is\n"
    "       replaced atomically.\n"
    "\n"
    "exit status: 0 done; 1 usage error or a file that cannot be read or written;\n"
    "             2 FILE (dump) or JSON (write) does not hold a list of string dictionaries,\n"
    "             or holds more than the SDK reads (records, bytes): the SDK would set it aside.\n";

// Used by Write for its JSON argument only. Dump opens its path itself, so "-" has no special
// meaning there. An empty standard input is not a failure here: it yields an empty string, which
// Write then turns down as not JSON.
std::optional<std::string> ReadInput(const std::string& path) {
    if (path == "-") {
        std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        if (std::cin.bad()) return std::nullopt;
        return text;
    }
    auto file = ORB::Platform::ReadFile(path);
    if (file.status != ORB::Platform::ReadStatus::Ok) return std::nullopt;
    return file.content;
}

// A file larger than the SDK reads is not read at all.
bool OverSize(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // When the size cannot be had, for instance because the file is missing, the answer is false,
    // so that Dump goes on to ReadFile and reports the cause with kExitUsage. A file of exactly
    // kMaxPayFileBytes still passes.
    if (ec || size <= ORB::Gplay::kMaxPayFileBytes) return false;
    std::cerr << "orb-payfile: " << path << ": over bounds: the file has more than "
              << ORB::Gplay::kMaxPayFileBytes << " bytes\n";
    return true;
}

// One record per line, in the file's order; null elements and values as null.
std::string DumpText(const ORB::Gplay::PayFileParse& parsed) {
    // Nulls are kept apart from the records, so the length of the original list is the sum of
    // both. For the list A, null, B there are two records, nullElements is {1} and count is 3.
    const std::size_t count = parsed.records.size() + parsed.nullElements.size();
    if (count == 0) return "[]\n";
    std::string out = "[\n";
    // Three cursors that only move forward, so the loop relies on nullElements being ascending and
    // nullValues being sorted by record, then by key position. An index out of order would never
    // match, and record could then run past the end of parsed.records.
    std::size_t record = 0, nullElement = 0, nullValue = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (nullElement < parsed.nullElements.size() && parsed.nullElements[nullElement] == i) {
            ++nullElement;
            out += "null";
        } else {
            ORB::Json json = ORB::Json::object();
            const ORB::Gplay::PayRecord& r = parsed.records[record];
            for (std::size_t k = 0; k < r.size(); ++k) {
                // The pair counts records without the null elements. In the list A, null, B, a
                // null second value in B is matched as (1, 1), not (2, 1).
                const bool isNull = nullValue < parsed.nullValues.size() &&
                                    parsed.nullValues[nullValue] == std::make_pair(record, k);
                if (isNull) ++nullValue;
                // If a key occurs twice in a record, the later pair overwrites the earlier one. k
                // still steps over both, which keeps the positions in line with nullValues.
                json[r[k].first] = isNull ? ORB::Json() : ORB::Json(r[k].second);
            }
            ++record;
            out += json.dump();
        }
        // JSON allows no comma after the last element, so that one gets a bare newline.
        out += i + 1 < count ? ",\n" : "\n";
    }
    return out + "]\n";
}

int Dump(const std::string& path) {
    if (OverSize(path)) return kExitData;
    auto file = ORB::Platform::ReadFile(path);
    if (file.status != ORB::Platform::ReadStatus::Ok) {
        std::cerr << "orb-payfile: cannot read " << path
                  << (file.status == ORB::Platform::ReadStatus::Missing ? ": no such file"
                                                                        : ": " + file.error)
                  << "\n";
        return kExitUsage;
    }
    auto parsed = ORB::Gplay::ParsePayFile(file.content);
    if (!parsed.ok) {
        std::cerr << "orb-payfile: " << path << ": " << parsed.error << "\n";
        return kExitData;
    }
    // The same layout as the reference lists: "[]" or one record per line.
    const std::string out = DumpText(parsed);
    std::cout << out << std::flush;
    // The flush above comes first so that a failed output, such as a full disk, shows in the
    // stream state and becomes kExitUsage instead of passing for success.
    return std::cout ? kExitOk : kExitUsage;
}

int Write(const std::string& jsonPath, const std::string& path) {
    auto text = ReadInput(jsonPath);
    if (!text) {
        std::cerr << "orb-payfile: cannot read " << jsonPath << "\n";
        return kExitUsage;
    }
    // With the last argument false, malformed text gives a discarded value instead of an
    // exception, which lets the message name the input.
    ORB::Json list = ORB::Json::parse(*text, nullptr, false);
    if (list.is_discarded()) {
        std::cerr << "orb-payfile: " << jsonPath << " is not JSON\n";
        return kExitData;
    }
    if (!list.is_array()) {
        std::cerr << "orb-payfile: " << jsonPath << " does not hold a JSON array\n";
        return kExitData;
    }
    if (list.size() > ORB::Gplay::kMaxPayFileRecords) {
        std::cerr << "orb-payfile: " << jsonPath << ": over bounds: more than "
                  << ORB::Gplay::kMaxPayFileRecords << " records\n";
        return kExitData;
    }
    // The whole list is checked and converted before FILE is touched, so a bad element anywhere
    // leaves the existing file as it was.
    std::vector<ORB::Gplay::PayRecord> records;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& item = list[i];
        // A null element is refused here, and a null value below, so a dump that shows nulls
        // cannot be fed back to write unchanged.
        if (!item.is_object()) {
            std::cerr << "orb-payfile: element " << i << " is not an object\n";
            return kExitData;
        }
        ORB::Gplay::PayRecord record;
        for (auto it = item.begin(); it != item.end(); ++it) {
            if (!it.value().is_string()) {
                std::cerr << "orb-payfile: element " << i << " key \"" << it.key() << "\" is not a string\n";
                return kExitData;
            }
            record.emplace_back(it.key(), it.value().get<std::string>());
        }
        records.push_back(std::move(record));
    }
    std::string error;
    if (!ORB::Platform::WriteFileAtomically(path, ORB::Gplay::SerializePayFile(records), &error)) {
        std::cerr << "orb-payfile: cannot write " << path << ": " << error << "\n";
        return kExitUsage;
    }
    return kExitOk;
}

int Run(const std::vector<std::string>& args) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kUsage;
        return kExitOk;
    }
    // The argument counts must match exactly: "dump" without a file, or with two, falls through to
    // the usage text on standard error and kExitUsage.
    if (args.size() == 2 && args[0] == "dump") return Dump(args[1]);
    if (args.size() == 3 && args[0] == "write") return Write(args[1], args[2]);
    std::cerr << kUsage;
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    // The bounds keep every input small; should anything still give way (memory), the
    // tool says so and ends with the data status instead of aborting.
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::cerr << "orb-payfile: " << e.what() << "\n";
        return kExitData;
    }
}
