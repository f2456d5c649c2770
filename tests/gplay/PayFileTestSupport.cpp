/*
 * Gives the payment file tests their input bytes, their expected records and a way to run other
 * programs. Reference files are read whole, and JSON lists become PayRecord vectors that tests
 * compare with the SDK parser's result. The Mono programs are started through RunProcess, which
 * hands back exit code, output and error text. A file that can't be read or written throws, while
 * a program that won't start is reported in ProcessResult for the test to check.
 */
#include "gplay/PayFileTestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "orb/platform/Json.h"
#include "support/TempDir.h"

// POSIX leaves it to the program to declare this; RunProcess passes it on so that the child gets
// the test's environment.
extern char** environ;

namespace ORB::Test::Gplay {

std::string SharedDictionaryFile(int slots) {
    // Little-endian, low byte first: 1000000 is 0x000F4240 and becomes 40 42 0F 00. The cast to
    // unsigned keeps the shifts well defined for a negative value.
    auto i32 = [](std::int32_t v) {
        std::string out(4, '\0');
        for (int i = 0; i < 4; ++i)
            out[i] = static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
        return out;
    };
    // Ids as the writer gives them: list 1, items 2, the dictionary 3.
    const std::string dictionaryRef = "\x09" + i32(3);
    std::string s = ORB::Gplay::SerializePayFile({{{"ka", "va"}, {"kb", "vb"}}});
    // The 5 skips the tag byte and the 4-byte id. These searches rely on the ids and layout that
    // SerializePayFile gives, so a change in the writer must be followed here.
    const std::size_t size = s.find("\x09" + i32(2)) + 5;  // _size, after the items reference
    // The 10 is the tag (1), the id (4), the array kind (1) and the rank (4). Both patches swap 4
    // bytes for 4, so they shift nothing that follows.
    const std::size_t length = s.find(std::string("\x07", 1) + i32(2)) + 10;  // the items array's length
    s.replace(size, 4, i32(slots));
    s.replace(length, 4, i32(slots));
    std::string refs;
    refs.reserve(static_cast<std::size_t>(slots) * dictionaryRef.size());
    for (int i = 0; i < slots; ++i) refs += dictionaryRef;
    const std::size_t at = s.find(dictionaryRef + "\x0d\x03");  // the reference, then 3 empty slots
    // Seven bytes go out (a 5-byte reference and the 2-byte run of empty slots) and slots * 5 come
    // in, so the array again holds as many elements as its patched length says.
    return s.replace(at, dictionaryRef.size() + 2, refs);
}

std::string TestdataDir() {
    return ORB_GPLAY_TESTDATA_DIR;
}

std::string TestdataFile(const std::string& name) {
    return TestdataDir() + "/" + name;
}

std::string ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    // A failed open also leaves the stream failed, so the single check after the write covers it.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::optional<std::vector<PayRecord>> ParseJsonList(const std::string& text) {
    ORB::Json list = ORB::Json::parse(text);
    // No list (`null`) and an empty list (`[]`) stay apart: the first gives nullopt, the second an
    // empty vector.
    if (list.is_null()) return std::nullopt;
    std::vector<PayRecord> records;
    for (const auto& item : list) {
        if (!item.is_object()) throw std::runtime_error("a reference list element is not an object");
        PayRecord record;
        for (auto it = item.begin(); it != item.end(); ++it)
            record.emplace_back(it.key(), it.value().is_null() ? "" : it.value().get<std::string>());
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<PayRecord> MonoReadingAsSdk(const std::string& text) {
    ORB::Json list = ORB::Json::parse(text);
    std::vector<PayRecord> records;
    for (const auto& item : list) {
        if (item.is_null()) continue;
        PayRecord record;
        for (auto it = item.begin(); it != item.end(); ++it)
            record.emplace_back(it.key(), it.value().is_null() ? "" : it.value().get<std::string>());
        records.push_back(std::move(record));
    }
    return records;
}

std::string ToJsonList(const std::vector<PayRecord>& records) {
    // Starting from array() and object() makes no records come out as [] and an empty record as
    // {}, not as null.
    ORB::Json list = ORB::Json::array();
    for (const auto& r : records) {
        ORB::Json o = ORB::Json::object();
        for (const auto& [k, v] : r) o[k] = v;
        list.push_back(std::move(o));
    }
    return list.dump();
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& stdinText) {
    // Files instead of pipes mean that a child with much output can't block on a full pipe while
    // the parent waits. The folder has to live until both outputs are read.
    TempDir dir;
    const std::string in = dir.File("stdin"), out = dir.File("stdout"), err = dir.File("stderr");
    WriteBytes(in, stdinText);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    // The pointers refer to argv's own strings, which outlive the spawn. argv must not be empty,
    // since args[0] is the program.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ProcessResult result;
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself. exitCode keeps its -1 here.
    if (rc != 0) {
        result.err = "cannot start " + argv[0];
        return result;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return result;
    }
    // A child ended by a signal keeps exitCode at -1, but its output is still collected below.
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    result.out = ReadBytes(out);
    result.err = ReadBytes(err);
    return result;
}

std::string CheckerMissingReason() {
    const std::string checker = ORB_GPLAY_CHECKER;
    if (checker.empty())
        return "the Mono checker was not built: mono-devel (mcs, mono) is missing; run scripts/deps.sh and "
               "reconfigure";
    // The word struct is needed because the function stat hides the type of the same name.
    struct stat st {};
    if (stat(checker.c_str(), &st) != 0) return "the Mono checker " + checker + " is missing";
    return "";
}

ProcessResult WriteReferenceFiles(const std::string& outDir) {
    return RunProcess({ORB_GPLAY_MONO, ORB_GPLAY_REFERENCE_WRITER, outDir});
}

ProcessResult WriteMoreVectors(const std::string& outDir) {
    return RunProcess({ORB_GPLAY_MONO, ORB_GPLAY_MORE_VECTORS, outDir});
}

ProcessResult Checker(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ORB_GPLAY_MONO, ORB_GPLAY_CHECKER};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv);
}

}  // namespace ORB::Test::Gplay
