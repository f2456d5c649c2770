/*
 * Turns a client's byte stream into HTTP requests, one at a time, as a state machine that can stop
 * at any byte. Feed adds what arrived to in_, and Advance takes it through Idle, Head and Body to
 * Complete or Refused, returning whenever the kept bytes run out. Each stage erases from in_ only
 * what it has used, so a partial line, or the start of the next request, waits there for the next
 * call. All the per-request fields are reset on leaving Idle. The free functions at the end
 * inflate a body within a bound and write the answer for a refusal.
 */
#include "RequestReader.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace orb::services::detail {

namespace {

const Refusal kBadRequest{400, "1001", "bad request"};
const Refusal kBadChunks{400, "1001", "bad chunked body"};
const Refusal kTooLarge{413, "1002", "payload too large"};
const Refusal kHeadTooLarge{431, "1002", "request header fields too large"};
const Refusal kUriTooLong{414, "1001", "URI too long"};
// A chunk-size line: the hex size and any extensions.
constexpr std::size_t kMaxChunkLine = 1024;

bool IEquals(const std::string& a, const char* b) {
    std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        // The casts matter: tolower is undefined for a negative char, which a byte above 0x7F can
        // be.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the terminating NUL of its string, so without the first test '\0' would
    // pass as a token character.
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Strips spaces and tabs only. A stray CR or LF stays in the result, where ParseHead can still
// refuse it. A blank string ends with b == e and gives "".
std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

}  // namespace

// A header sent with an empty value looks the same as one that is absent. Repeats stay in
// `headers`, but only the first is returned.
std::string ReadRequest::Header(const char* name) const {
    for (const auto& [k, v] : headers) {
        if (IEquals(k, name)) return v;
    }
    return std::string();
}

RequestReader::State RequestReader::Feed(const char* data, std::size_t size) {
    // Returning before the append keeps in_ empty after a refusal, however much the client goes on
    // sending.
    if (state_ == State::Refused) return state_;
    if (size > 0) in_.append(data, size);
    Advance();
    return state_;
}

// Reading the flag clears it, so the interim answer is sent at most once for a request.
bool RequestReader::TakeContinue() {
    return std::exchange(expect_continue_, false);
}

// Leaves in_ alone, so pipelined bytes survive, but they are not parsed until the next Feed.
// request_ is assigned afresh because a moved-from object has unspecified contents.
ReadRequest RequestReader::TakeRequest() {
    ReadRequest out = std::move(request_);
    request_ = ReadRequest();
    state_ = State::Idle;
    return out;
}

// Leaves request_.method and request_.path as they are, so that method() and path() can still name
// the request that was refused.
void RequestReader::Refuse(const Refusal& r) {
    refusal_ = r;
    state_ = State::Refused;
    in_.clear();
    request_.body.clear();
}

void RequestReader::Advance() {
    // A stage that leaves its state unchanged needs more bytes and ends the loop. Any other change
    // goes round again, so one Feed can take a whole request.
    for (;;) {
        switch (state_) {
            case State::Idle: {
                // Empty lines between requests are allowed.
                std::size_t skip = 0;
                while (skip < in_.size() && (in_[skip] == '\r' || in_[skip] == '\n')) ++skip;
                in_.erase(0, skip);
                // Blank lines alone do not begin a request: the state stays Idle and InRequest()
                // stays false.
                if (in_.empty()) return;
                request_ = ReadRequest();
                head_scan_ = 0;
                chunked_ = false;
                content_length_ = 0;
                encoding_ = Encoding::Identity;
                expect_continue_ = false;
                chunk_state_ = ChunkState::Size;
                chunk_left_ = trailer_bytes_ = trailer_count_ = 0;
                state_ = State::Head;
                break;
            }
            case State::Head: {
                ReadHead();
                if (state_ == State::Head) return;
                break;
            }
            case State::Body: {
                ReadBody();
                if (state_ == State::Body) return;
                break;
            }
            case State::Complete:
            case State::Refused:
                return;
        }
    }
}

void RequestReader::ReadHead() {
    // The blank line may straddle two reads, so the search backs up three bytes. If 100 bytes were
    // scanned and they ended in "\r\n\r", the terminator starts at 97, which is 100 - 3.
    std::size_t from = head_scan_ > 3 ? head_scan_ - 3 : 0;
    std::size_t end = in_.find("\r\n\r\n", from);
    if (end == std::string::npos) {
        head_scan_ = in_.size();
        // A request line too long is refused as soon as it is seen, whole or not (a
        // final CR may be the start of its CRLF).
        std::size_t line = in_.find("\r\n");
        // With the default limit of 8192, 8193 bytes that end in CR count as 8192 and are still
        // accepted, since the LF may come next.
        if (line == std::string::npos) line = in_.size() - (!in_.empty() && in_.back() == '\r');
        if (line > limits_.max_request_line) return Refuse(kUriTooLong);
        if (in_.size() > limits_.max_header_bytes) return Refuse(kHeadTooLarge);
        return;
    }
    // Checked again here because a head that arrives whole in one read never passes through the
    // branch above. The 4 is the blank line's CRLFCRLF.
    if (end + 4 > limits_.max_header_bytes) return Refuse(kHeadTooLarge);
    // Must return on a refusal: going on would overwrite Refused with Body below.
    if (!ParseHead(in_.substr(0, end))) return;
    in_.erase(0, end + 4);
    // Only a client still to send its body waits for the interim answer.
    expect_continue_ = expect_continue_ && (chunked_ || content_length_ > 0) && in_.empty();
    // A request without a body passes through Body too; ReadBody completes it at once with a
    // length of 0.
    state_ = State::Body;
}

bool RequestReader::ParseHead(const std::string& text) {
    std::vector<std::string> lines;
    // The `<=` makes even an empty text give one line, so lines[0] exists. After the last line pos
    // is size + 2, which ends the loop.
    for (std::size_t pos = 0; pos <= text.size();) {
        std::size_t e = text.find("\r\n", pos);
        if (e == std::string::npos) e = text.size();
        lines.push_back(text.substr(pos, e - pos));
        pos = e + 2;
    }
    // The request line is not a header, hence the - 1.
    if (lines.size() - 1 > limits_.max_header_count) {
        Refuse(kHeadTooLarge);
        return false;
    }
    const std::string& line = lines[0];
    if (line.size() > limits_.max_request_line) {
        Refuse(kUriTooLong);
        return false;
    }
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    // Exactly two spaces are accepted: "GET / HTTP/1.1" passes, "GET /a b HTTP/1.1" does not.
    if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos) {
        Refuse(kBadRequest);
        return false;
    }
    std::string method = line.substr(0, sp1);
    std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string version = line.substr(sp2 + 1);
    request_.method = method;  // known from here on, for the log line of a refusal
    request_.path = target.substr(0, target.find('?'));
    bool target_ok =
        !target.empty() && target[0] == '/' && std::none_of(target.begin(), target.end(), [](char ch) {
            return static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7f;
        });
    if (method.empty() || !std::all_of(method.begin(), method.end(), IsTokenChar) || !target_ok) {
        Refuse(kBadRequest);
        return false;
    }
    // "HTTP/2.0" is a known protocol in an unsupported version and gets 505; "FOO/1.1" is not HTTP
    // at all and gets 400.
    if (version.size() != 8 || version.compare(0, 7, "HTTP/1.") != 0) {
        Refuse(version.compare(0, 5, "HTTP/") == 0 ? Refusal{505, "1001", "HTTP version not supported"}
                                                   : kBadRequest);
        return false;
    }
    request_.target = target;
    auto q = target.find('?');
    request_.query = q == std::string::npos ? std::string() : target.substr(q + 1);
    bool have_length = false, have_te = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& h = lines[i];
        auto colon = h.find(':');
        // A line without a colon gets an empty name, which the check below refuses. The use of
        // colon + 1 further down relies on that.
        std::string name = colon == std::string::npos ? std::string() : h.substr(0, colon);
        // A name of token characters only: also refuses obs-fold continuation lines.
        if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenChar)) {
            Refuse(kBadRequest);
            return false;
        }
        std::string value = Trim(h.substr(colon + 1));
        // The length 3 is needed because the set starts with NUL; without it the string would be
        // empty and nothing would be found. The lines were split at CRLF, so this catches a lone
        // CR or LF.
        if (value.find_first_of(std::string("\0\r\n", 3)) != std::string::npos) {
            Refuse(kBadRequest);
            return false;
        }
        if (IEquals(name, "Content-Length")) {
            // At most 19 digits: 9999999999999999999 still fits in 64 bits, so stoull cannot throw
            // for overflow. The digits-only test also keeps out signs and spaces, which stoull
            // would accept.
            if (value.empty() || value.size() > 19 ||
                !std::all_of(value.begin(), value.end(), [](char d) { return d >= '0' && d <= '9'; })) {
                Refuse(kBadRequest);
                return false;
            }
            std::size_t n = std::stoull(value);
            // A repeated Content-Length is accepted only if it gives the same number.
            if (have_length && n != content_length_) {
                Refuse(kBadRequest);
                return false;
            }
            have_length = true;
            content_length_ = n;
        } else if (IEquals(name, "Transfer-Encoding")) {
            // Only a single "chunked" is accepted; a list such as "gzip, chunked" gets 501.
            if (have_te || !IEquals(value, "chunked")) {
                Refuse({501, "1001", "unsupported transfer encoding"});
                return false;
            }
            have_te = true;
        } else if (IEquals(name, "Content-Encoding")) {
            Encoding e = IEquals(value, "gzip") || IEquals(value, "x-gzip") ? Encoding::Gzip
                         : IEquals(value, "deflate")                        ? Encoding::Deflate
                                                                            : Encoding::Identity;
            // An unknown coding also leaves e at Identity, so the value itself is compared to tell
            // it from a real "identity". Once gzip or deflate is set, a second Content-Encoding of
            // any value is refused.
            if (encoding_ != Encoding::Identity || (e == Encoding::Identity && !IEquals(value, "identity"))) {
                Refuse({415, "1001", "unsupported content encoding"});
                return false;
            }
            encoding_ = e;
        } else if (IEquals(name, "Expect")) {
            if (!IEquals(value, "100-continue")) {
                Refuse({417, "1001", "expectation failed"});
                return false;
            }
            expect_continue_ = true;
        } else {
            // Connection is acted on and also kept in the headers, because the HTTP/1.0 check
            // after the loop looks it up.
            if (IEquals(name, "Connection")) {
                if (IEquals(value, "close")) request_.keep_alive = false;
                if (IEquals(value, "keep-alive")) request_.keep_alive = true;
            }
            request_.headers.emplace_back(std::move(name), std::move(value));
        }
    }
    // HTTP/1.0 closes by default, so keep_alive holds there only when it was asked for.
    if (version == "HTTP/1.0" && !IEquals(request_.Header("Connection"), "keep-alive")) {
        request_.keep_alive = false;
    }
    // Both framings at once is how requests are smuggled past a front.
    if (have_length && have_te) {
        Refuse(kBadRequest);
        return false;
    }
    // Refused on the declared length, before any of the body is waited for. A body of exactly the
    // limit is accepted.
    if (have_length && content_length_ > limits_.max_body_bytes) {
        Refuse(kTooLarge);
        return false;
    }
    chunked_ = have_te;
    return true;
}

void RequestReader::ReadBody() {
    if (chunked_) {
        bool done = false;
        // False means the request is already refused; true without `done` means the chunks so far
        // are stored and more bytes are needed.
        if (!DecodeChunks(done) || !done) return;
    } else {
        // Waits for the whole body; ParseHead has already bounded the length. Anything beyond it
        // belongs to the next request and stays in in_.
        if (in_.size() < content_length_) return;
        request_.body = in_.substr(0, content_length_);
        in_.erase(0, content_length_);
    }
    Finish();
}

// Chunked body bytes from in_ into the body; `done` once the last chunk and its
// trailers (read and dropped) are in.
bool RequestReader::DecodeChunks(bool& done) {
    std::string& body = request_.body;
    std::size_t pos = 0;
    done = false;
    // For "4\r\nWiki\r\n0\r\n\r\n", Size reads 4, Data copies "Wiki", DataEnd takes the CRLF, Size
    // reads 0, and Trailer meets the empty line and sets `done`. The position within a chunk is
    // kept in members, so this can stop anywhere and go on at the next call.
    while (!done) {
        if (chunk_state_ == ChunkState::Size || chunk_state_ == ChunkState::Trailer) {
            std::size_t e = in_.find("\r\n", pos);
            // The line so far (a final CR may be the start of its CRLF), bounded whether
            // its end has come or not.
            std::size_t length = e != std::string::npos
                                     ? e - pos
                                     : in_.size() - pos - (in_.size() > pos && in_.back() == '\r');
            if (chunk_state_ == ChunkState::Size && length > kMaxChunkLine) {
                Refuse(kBadChunks);
                return false;
            }
            if (chunk_state_ == ChunkState::Trailer &&
                trailer_bytes_ + length + 2 > limits_.max_header_bytes) {
                Refuse(kHeadTooLarge);
                return false;
            }
            // pos has not moved past the unfinished line, so it stays in in_ and is read again,
            // from its start, next time.
            if (e == std::string::npos) break;
            std::string line = in_.substr(pos, e - pos);
            pos = e + 2;
            if (chunk_state_ == ChunkState::Trailer) {
                if (line.empty()) {
                    done = true;
                    break;
                }
                trailer_bytes_ += line.size() + 2;
                if (++trailer_count_ > limits_.max_header_count) {
                    Refuse(kHeadTooLarge);
                    return false;
                }
                continue;
            }
            std::string hex = Trim(line.substr(0, line.find(';')));
            // Fifteen hex digits are 60 bits, so the sum below cannot overflow a 64-bit size.
            // Leading zeros count towards the fifteen.
            if (hex.empty() || hex.size() > 15) {
                Refuse(kBadChunks);
                return false;
            }
            std::size_t size = 0;
            for (char h : hex) {
                int v = (h >= '0' && h <= '9')   ? h - '0'
                        : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                        : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                                 : -1;
                if (v < 0) {
                    Refuse(kBadChunks);
                    return false;
                }
                // "1A" gives 1, then 1 * 16 + 10 = 26.
                size = size * 16 + static_cast<std::size_t>(v);
            }
            // Checked when the size is announced, before any of the chunk is stored. For a
            // compressed body this bounds the compressed bytes, and Finish bounds the decoded
            // ones.
            if (size > limits_.max_body_bytes || body.size() + size > limits_.max_body_bytes) {
                Refuse(kTooLarge);
                return false;
            }
            if (size == 0) {
                chunk_state_ = ChunkState::Trailer;
            } else {
                chunk_left_ = size;
                chunk_state_ = ChunkState::Data;
            }
        } else if (chunk_state_ == ChunkState::Data) {
            std::size_t n = std::min(chunk_left_, in_.size() - pos);
            // chunk_left_ is never 0 in this state, so n == 0 can only mean that the input has run
            // out.
            if (n == 0) break;
            body.append(in_, pos, n);
            pos += n;
            chunk_left_ -= n;
            if (chunk_left_ == 0) chunk_state_ = ChunkState::DataEnd;
        } else {  // DataEnd
            if (in_.size() - pos < 2) break;
            if (in_.compare(pos, 2, "\r\n") != 0) {
                Refuse(kBadChunks);
                return false;
            }
            pos += 2;
            chunk_state_ = ChunkState::Size;
        }
    }
    // One erase for all the chunks used, rather than shifting the buffer after each.
    in_.erase(0, pos);
    return true;
}

void RequestReader::Finish() {
    if (encoding_ != Encoding::Identity) {
        std::string decoded;
        int rc = InflateBounded(request_.body, encoding_ == Encoding::Gzip, limits_.max_body_bytes, decoded);
        // A compressed body can pass the length checks and still be refused here, for what it
        // inflates to.
        if (rc == 1) return Refuse(kTooLarge);
        if (rc != 0) return Refuse({400, "1001", "body does not decode"});
        request_.body = std::move(decoded);
    }
    // The body is in, so a client that asked for "100 Continue" no longer needs it.
    expect_continue_ = false;
    state_ = State::Complete;
}

int InflateBounded(const std::string& in, bool gzip, std::size_t limit, std::string& out) {
    // Zeroing the struct also selects zlib's default allocators.
    z_stream zs{};
    // 15 + 16: a gzip stream; 15 + 32: zlib or gzip, whichever header is there.
    int bits = gzip ? 15 + 16 : 15 + 32;
    if (inflateInit2(&zs, bits) != Z_OK) return 2;
    out.clear();
    // The cast is only for zlib's pointer type; inflate does not write to its input.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    char buf[16384];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            return 2;
        }
        out.append(buf, sizeof buf - zs.avail_out);
        // Tested after every 16 KiB piece, so a tiny body that inflates to a huge one is stopped
        // at most one piece past the limit.
        if (out.size() > limit) {
            inflateEnd(&zs);
            return 1;
        }
        // With the input used up and room left in buf, inflate has nothing more to give, so the
        // stream was cut short. A full buf may mean output is still pending, and the loop goes
        // round again.
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
            inflateEnd(&zs);
            return 2;  // truncated
        }
    }
    inflateEnd(&zs);
    return 0;
}

const char* ReasonPhrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 417:
            return "Expectation Failed";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Error";
    }
}

std::string RefusalAnswer(const Refusal& r) {
    // The codes and messages are constant text: nothing to escape.
    std::string body = std::string("{\"error_code\":\"") + r.code + "\",\"error_msg\":\"" + r.msg + "\"}";
    // The connection must close: Refuse dropped the buffered bytes, so the start of a next request
    // can no longer be found.
    return "HTTP/1.1 " + std::to_string(r.status) + " " + ReasonPhrase(r.status) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace orb::services::detail
