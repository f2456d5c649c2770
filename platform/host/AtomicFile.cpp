#include <orb/platform/AtomicFile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

#include <orb/platform/Clock.h>

#include "platform/ProcessWide.h"
#include "platform/UtcTime.h"
#include "platform/host/WriteHook.h"

namespace ORB::Platform {
namespace {

// Chunks only matter to the crash tests, which stop a write between two of them.
constexpr std::size_t kChunk = 64 * 1024;

struct HookSlot {
    std::mutex mutex;
    WriteHook hook;    // guarded by mutex
    WriteFault fault;  // guarded by mutex
};
HookSlot& TheHookSlot() {
    static Internal::ProcessWide<HookSlot> slot([] { return new HookSlot(); });
    return slot.Get();
}
WriteHook CurrentHook() {
    HookSlot& slot = TheHookSlot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    return slot.hook;
}
WriteFailure CurrentFailure(const std::string& path) {
    WriteFault fault;
    {
        HookSlot& slot = TheHookSlot();
        std::lock_guard<std::mutex> lock(slot.mutex);
        fault = slot.fault;
    }
    return fault ? fault(path) : WriteFailure{};
}

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void SetError(std::string* error, const std::string& what, const std::string& path, int err) {
    if (error) *error = what + " " + path + ": " + std::strerror(err);
}

// Unbuffered writes: what a hook sees is what a crash at that point leaves on the disk.
bool WriteAll(int fd, const std::string& content, const WriteHook& hook, const WriteFailure& failure) {
    if (failure.stage == WriteStage::ChunkWritten && failure.error != 0) {
        errno = failure.error;
        return false;
    }
    std::size_t written = 0;
    while (written < content.size()) {
        const std::size_t end = std::min(content.size(), written + kChunk);
        while (written < end) {
            const ssize_t n = ::write(fd, content.data() + written, end - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            written += static_cast<std::size_t>(n);
        }
        if (hook) hook(WriteStage::ChunkWritten, written, content.size());
    }
    return true;
}

// Makes a rename or link in the folder durable too.
void SyncDirectory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Writes content to a fresh temporary file beside path; returns its name or "".
std::string WriteTemporary(const std::string& path, const std::string& content, const WriteHook& hook,
                           std::string* error, bool durable = true) {
    static std::atomic<unsigned> counter{0};
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        SetError(error, "cannot create", tmp, errno);
        return std::string();
    }
    const WriteFailure failure = CurrentFailure(path);
    const bool syncFails = failure.stage == WriteStage::BeforeRename && failure.error != 0;
    if (!WriteAll(fd, content, hook, failure) || (durable && ::fsync(fd) != 0) || syncFails) {
        if (syncFails) errno = failure.error;
        const int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        SetError(error, "cannot write", tmp, err);
        return std::string();
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        SetError(error, "cannot write", tmp, err);
        return std::string();
    }
    return tmp;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& content, std::string* error) {
    const WriteHook hook = CurrentHook();
    const std::string tmp = WriteTemporary(path, content, hook, error);
    if (tmp.empty()) return false;
    if (hook) hook(WriteStage::BeforeRename, content.size(), content.size());
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        SetError(error, "cannot replace", path, err);
        return false;
    }
    SyncDirectory(DirectoryOf(path));
    if (hook) hook(WriteStage::AfterRename, content.size(), content.size());
    return true;
}

bool CreateFileExclusively(const std::string& path, const std::string& content, std::string* error,
                           bool durable) {
    const std::string tmp = WriteTemporary(path, content, CurrentHook(), error, durable);
    if (tmp.empty()) return false;
    // link() fails when path exists, so a complete file appears under its name or nothing.
    const bool created = ::link(tmp.c_str(), path.c_str()) == 0;
    const int err = errno;
    ::unlink(tmp.c_str());
    if (!created) {
        SetError(error, "cannot create", path, err);
        return false;
    }
    if (durable) SyncDirectory(DirectoryOf(path));
    return true;
}

std::string MoveAside(const std::string& path, std::string* error) {
    // The SDK clock in 64-bit seconds: gmtime_r on a 32-bit time_t (armeabi-v7a) would
    // name a file damaged after January 2038 as if in 1901.
    const auto now = std::chrono::floor<std::chrono::seconds>(GetClock().Now().time_since_epoch());
    const std::string base = path + ".damaged-" + UtcText(now.count(), UtcLayout::Compact);
    for (int n = 1; n <= 100; ++n) {
        const std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
        // link() never replaces an earlier damaged copy; rename() is the fallback for
        // file systems without hard links (a racing mover may then win the name).
        if (::link(path.c_str(), aside.c_str()) == 0) {
            if (::unlink(path.c_str()) != 0) {
                const int err = errno;
                ::unlink(aside.c_str());
                SetError(error, "cannot move aside", path, err);
                return std::string();
            }
        } else if (errno == EEXIST) {
            continue;
        } else {
            struct stat st {};
            if (::lstat(aside.c_str(), &st) == 0) continue;
            if (::rename(path.c_str(), aside.c_str()) != 0) {
                SetError(error, "cannot move aside", path, errno);
                return std::string();
            }
        }
        // No folder sync here: the write that takes the old name's place syncs the folder.
        return aside;
    }
    SetError(error, "cannot move aside", path, EEXIST);
    return std::string();
}

FileContent ReadFile(const std::string& path) {
    FileContent result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err != ENOENT) {
            result.status = ReadStatus::Failed;
            SetError(&result.error, "cannot open", path, err);
        }
        return result;
    }
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            result.status = ReadStatus::Failed;
            result.content.clear();
            SetError(&result.error, "cannot read", path, err);
            return result;
        }
        if (n == 0) break;
        result.content.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    result.status = ReadStatus::Ok;
    return result;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    FileContent file = ReadFile(path);
    if (file.status != ReadStatus::Ok) return std::nullopt;
    return std::move(file.content);
}

void SetWriteHookForTesting(WriteHook hook) {
    HookSlot& slot = TheHookSlot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.hook = std::move(hook);
}

void SetWriteFaultForTesting(WriteFault fault) {
    HookSlot& slot = TheHookSlot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.fault = std::move(fault);
}

// POSIX rather than std::filesystem, which would link iostream and locale into a game.
bool EnsureDirectory(const std::string& path) {
    std::string dir = path;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir.empty()) return false;
    struct stat info {};
    if (::stat(dir.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    // Parents first; one made meanwhile by another process counts as made.
    const std::size_t slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0 && !EnsureDirectory(dir.substr(0, slash))) return false;
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return false;
    return ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace ORB::Platform
