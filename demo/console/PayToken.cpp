#include "console/PayToken.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <orb/platform/Log.h>

#include <orb/platform/AtomicFile.h>

namespace ORB::Demo {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(const unsigned char* bytes, std::size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        const unsigned v = (unsigned(bytes[i]) << 16) | (i + 1 < size ? unsigned(bytes[i + 1]) << 8 : 0u) |
                           (i + 2 < size ? unsigned(bytes[i + 2]) : 0u);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < size ? kAlphabet[v & 63] : '=';
    }
    return out;
}

bool RandomBytes(unsigned char* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::getrandom(out + got, size - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes the token to a private temporary file and links it into place, so the file
// appears whole and owner-only, and a token another run made meanwhile is never replaced.
// True when the file now exists (made here or by the other run).
bool PublishToken(const std::string& path, const std::string& token, std::string* error) {
    const std::string temp = path + ".tmp-" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = "cannot create " + temp + ": " + std::strerror(errno);
        return false;
    }
    const std::string content = token + "\n";
    std::size_t written = 0;
    bool ok = true;
    while (ok && written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            written += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    if (ok && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
    const int saved = errno;
    ::unlink(temp.c_str());
    if (!ok) *error = "cannot write " + path + ": " + std::strerror(saved);
    return ok;
}

}  // namespace

bool IsPayTokenText(const std::string& text) {
    if (text.size() != kPayTokenLength) return false;
    for (char c : text) {
        if (std::strchr(kAlphabet, c) == nullptr || c == '\0') return false;
    }
    return true;
}

std::optional<std::string> LoadOrCreatePayToken(const std::string& dataDir, std::string* error) {
    std::string why;
    auto fail = [&](const std::string& reason) -> std::optional<std::string> {
        if (error) *error = reason;
        return std::nullopt;
    };
    if (!Platform::EnsureDirectory(dataDir)) return fail("cannot create the data folder " + dataDir);
    const std::string path = dataDir + "/" + kPayTokenFile;
    // A damaged file is moved aside, then a new token is made and read back (it may be
    // another run's, made meanwhile).
    for (int round = 0; round < 3; ++round) {
        const Platform::FileContent file = Platform::ReadFile(path);
        if (file.status == Platform::ReadStatus::Failed)
            return fail("cannot read " + path + ": " + file.error);
        if (file.status == Platform::ReadStatus::Ok) {
            std::string text = file.content;
            if (!text.empty() && text.back() == '\n') text.pop_back();
            if (IsPayTokenText(text)) return text;
            const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
            const std::string aside = path + ".bad-" + std::to_string(now);
            if (std::rename(path.c_str(), aside.c_str()) != 0) {
                return fail("the pay token file " + path + " is damaged and cannot be moved aside");
            }
            // The content is not shown: it may be a secret someone put there by hand.
            Log::Warning("the pay token file is not a pay token; kept as " + aside + ", a new one is made");
            continue;
        }
        unsigned char bytes[kPayTokenLength / 4 * 3];
        if (!RandomBytes(bytes, sizeof bytes)) return fail("no random bytes for the pay token");
        if (!PublishToken(path, Base64(bytes, sizeof bytes), &why)) return fail(why);
        // Read back: another run may have published its token first.
    }
    return fail("the pay token file " + path + " keeps changing");
}

}  // namespace ORB::Demo
