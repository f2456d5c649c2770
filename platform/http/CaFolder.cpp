/*
 * Collects the PEM certificate blocks of a folder's files into one string and caches that string
 * by folder path. A lookup runs under the cache's lock, and only a miss walks the folder: the
 * names are gathered and sorted, the files are read in turn, and their blocks are appended.
 * Callers asking for the same folder share one immutable text.
 */
#include "platform/http/CaFolder.h"

#include <dirent.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include <orb/platform/AtomicFile.h>
#include <orb/platform/Log.h>

#include "platform/ProcessWide.h"

namespace ORB::Platform {
namespace {

constexpr const char* kBegin = "-----BEGIN CERTIFICATE-----";
constexpr const char* kEnd = "-----END CERTIFICATE-----";

struct Cache {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const std::string>> byFolder;
};

Cache& TheCache() {
    static Internal::ProcessWide<Cache> cache([] { return new Cache(); });
    return cache.Get();
}

// The PEM blocks of one file; Android's files carry a text dump of the certificate first.
void AppendCertificates(const std::string& text, std::string& out) {
    const std::string begin = kBegin;
    const std::string end = kEnd;
    for (std::size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at)) {
        const std::size_t stop = text.find(end, at);
        // A block without its end marker is dropped; the blocks already copied stay.
        if (stop == std::string::npos) return;
        out.append(text, at, stop + end.size() - at);
        out += '\n';
        at = stop + end.size();
    }
}

std::shared_ptr<const std::string> ReadFolder(const std::string& folder) {
    auto pem = std::make_shared<std::string>();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        Log::Warning("HTTPS: cannot read the CA folder " + folder);
        return pem;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    // readdir promises no order, so sorting makes the text the same on each run.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::optional<std::string> text = ReadWholeFile(folder + "/" + name);
        if (text) AppendCertificates(*text, *pem);
    }
    if (pem->empty()) Log::Warning("HTTPS: no certificates in the CA folder " + folder);
    return pem;
}

}  // namespace

std::shared_ptr<const std::string> CaFolderCertificates(const std::string& folder) {
    Cache& cache = TheCache();
    // Held during the folder read too, so a second thread asking for the same folder waits and
    // then finds the entry.
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto found = cache.byFolder.find(folder);
    if (found != cache.byFolder.end()) return found->second;
    auto pem = ReadFolder(folder);
    // An empty result is stored as well: a folder that could not be read is not tried again.
    cache.byFolder.emplace(folder, pem);
    return pem;
}

}  // namespace ORB::Platform
