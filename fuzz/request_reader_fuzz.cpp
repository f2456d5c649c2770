// The sandbox's request reader and form decoding, on what a client may send. The
// bytes are read twice: in one piece, and in small pieces as a slow network delivers
// them. Both readings must agree on every request they complete and on whether the
// stream is refused; no request passes a bound; the form decoders never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FormDecoding.h"
#include "RequestReader.h"

namespace detail = orb::services::detail;

namespace {

struct Outcome {
    std::vector<std::string> requests;  // each as method, target, headers and body
    bool refused = false;
};

std::string Summary(const detail::ReadRequest& r) {
    std::string s = r.method + ' ' + r.target + (r.keep_alive ? " keep\n" : " close\n");
    for (const auto& [k, v] : r.headers) s += k + ':' + v + '\n';
    return s + '\n' + r.body;
}

void Check(const detail::ReaderLimits& limits, const detail::ReadRequest& r) {
    if (r.body.size() > limits.max_body_bytes) std::abort();
    if (r.headers.size() > limits.max_header_count) std::abort();
    if (r.path.empty() || r.path[0] != '/') std::abort();
    std::vector<std::pair<std::string, std::string>> fields;
    detail::ParseUrlEncoded(r.query, fields);
    detail::ParseUrlEncoded(r.body, fields);
    for (const auto& [k, v] : fields) {
        if (k.size() > r.query.size() + r.body.size() || v.size() > r.query.size() + r.body.size())
            std::abort();
    }
    if (detail::PercentDecode(r.path, false).size() > r.path.size()) std::abort();
    std::vector<detail::FormPart> parts;
    const std::string boundary = detail::MultipartBoundary(r.Header("Content-Type"));
    if (detail::ParseMultipart(r.body, boundary.empty() ? "b" : boundary, parts)) {
        for (const auto& p : parts) {
            if (p.content.size() > r.body.size()) std::abort();
        }
    }
}

// Feeds `text` in pieces of `step` bytes (the whole of it when step is 0).
Outcome Read(const detail::ReaderLimits& limits, const std::string& text, std::size_t step) {
    detail::RequestReader reader(limits);
    Outcome out;
    std::size_t pos = 0;
    do {
        std::size_t n = step == 0 ? text.size() : std::min(step, text.size() - pos);
        auto state = reader.Feed(text.data() + pos, n);
        pos += n;
        while (state == detail::RequestReader::State::Complete) {
            detail::ReadRequest r = reader.TakeRequest();
            Check(limits, r);
            out.requests.push_back(Summary(r));
            state = reader.Feed(nullptr, 0);
        }
        if (state == detail::RequestReader::State::Refused) {
            const int status = reader.refusal().status;
            if (status != 400 && status != 413 && status != 414 && status != 415 && status != 417 &&
                status != 431 && status != 501 && status != 505) {
                std::abort();
            }
            out.refused = true;
            return out;
        }
    } while (pos < text.size());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // Small bounds, so that the fuzzer reaches them.
    detail::ReaderLimits limits;
    limits.max_body_bytes = 64 + (data[0] & 0x0f) * 64;
    limits.max_header_bytes = 256;
    limits.max_header_count = 8;
    limits.max_request_line = 128;
    const std::size_t step = 1 + (data[0] >> 4);
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Outcome whole = Read(limits, text, 0);
    const Outcome pieces = Read(limits, text, step);
    if (whole.refused != pieces.refused || whole.requests != pieces.requests) std::abort();
    return 0;
}
