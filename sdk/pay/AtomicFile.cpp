/*
 * Writes the text to a uniquely named file beside the target, forces it to the disk, renames it
 * into place and then syncs the folder. The order matters: a rename before the sync could leave
 * the final name on incomplete data after a crash. Failures up to the rename remove the temporary
 * file and come back as text, whereas reading reports them by exception. One process-wide hook,
 * empty by default, is called between the steps.
 */
#include "sdk/pay/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace ORB::PayFiles {
namespace {

// Small chunks only matter to the crash tests, which stop a write between two of them.
constexpr std::size_t kChunk = 64 * 1024;

// Never freed, so a write during process exit still finds a live object.
WriteHook& Hook() {
    static WriteHook* hook = new WriteHook();
    return *hook;
}

// Reads errno, so it has to run before any cleanup call can overwrite it.
std::string Reason(const char* step) {
    return std::string(step) + ": " + std::strerror(errno);
}

// "a/b.json" gives "a", "/b.json" gives "/", and a bare "b.json" gives ".".
std::string DirectoryOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Makes the rename itself durable; a folder that cannot be opened is not an error.
void SyncDirectory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

void SetWriteHookForTesting(WriteHook hook) {
    Hook() = std::move(hook);
}

std::string WriteFileAtomically(const std::string& path, const std::string& text) {
    std::string tmpl = path + ".tmpXXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return Reason("create temporary file");
    FILE* file = ::fdopen(fd, "wb");
    // Without a stream the descriptor still has to be closed here; from then on fclose() closes
    // it.
    if (!file) {
        std::string why = Reason("open temporary file");
        ::close(fd);
        ::unlink(tmpl.c_str());
        return why;
    }
    auto fail = [&](const char* step) {
        std::string why = Reason(step);
        std::fclose(file);
        ::unlink(tmpl.c_str());
        return why;
    };
    const WriteHook& hook = Hook();
    std::size_t written = 0;
    // A text of 150000 bytes goes out as 65536, 65536 and 18928; an empty one skips the loop and
    // yields an empty file.
    while (written < text.size()) {
        std::size_t n = std::min(kChunk, text.size() - written);
        if (std::fwrite(text.data() + written, 1, n, file) != n) return fail("write");
        written += n;
        if (hook) {
            // The hook sees what a crash at this point would leave on the disk.
            if (std::fflush(file) != 0) return fail("flush");
            hook(WriteStage::ChunkWritten, written, text.size());
        }
    }
    // fsync() covers only what the kernel already holds, so the stream's buffer is emptied first.
    if (std::fflush(file) != 0) return fail("flush");
    if (::fsync(::fileno(file)) != 0) return fail("sync");
    // fclose() gives up the stream even when it fails, so fail(), which closes it again, cannot be
    // used here.
    if (std::fclose(file) != 0) {
        std::string why = Reason("close");
        ::unlink(tmpl.c_str());
        return why;
    }
    if (hook) hook(WriteStage::BeforeRename, written, text.size());
    if (std::rename(tmpl.c_str(), path.c_str()) != 0) {
        std::string why = Reason("rename");
        ::unlink(tmpl.c_str());
        return why;
    }
    SyncDirectory(DirectoryOf(path));
    if (hook) hook(WriteStage::AfterRename, written, text.size());
    return "";
}

std::optional<std::string> ReadFile(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        if (errno == ENOENT) return std::nullopt;
        throw std::runtime_error(Reason(("read " + path).c_str()));
    }
    std::string text;
    char buffer[16 * 1024];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    // fread() returns 0 at the end and on an error alike; only the stream can tell which, so it is
    // asked before closing.
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) throw std::runtime_error("read " + path + ": read error");
    return text;
}

}  // namespace ORB::PayFiles
