#pragma once
// Reading one HTTP/1.1 request from the bytes a client sends, with no I/O of its own:
// the poll loop feeds it what arrived and acts on its state. Every bound is checked
// here, against what the client sent and against the decoded body, so nothing past a
// limit is ever held: a head past "max_header_bytes" or "max_header_count", a request
// line past 8 KiB, a body (Content-Length, chunks, or what a gzip/deflate body inflates
// to) past "max_body_bytes".
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace orb::services::detail {

struct ReaderLimits {
    std::size_t max_body_bytes = 256 * 1024;  // decoded, whatever the encodings
    std::size_t max_header_bytes = 16 * 1024;
    std::size_t max_header_count = 100;
    std::size_t max_request_line = 8192;
};

// Why a request was refused: the answer's status and the sandbox's error code and text.
struct Refusal {
    int status = 0;
    const char* code = "";
    const char* msg = "";
};

// A complete request. The framing headers (Content-Length, Transfer-Encoding,
// Content-Encoding, Expect) are consumed by the reader; `body` is decoded.
struct ReadRequest {
    std::string method;
    std::string target;                                        // as sent: path and query
    std::string path;                                          // the target up to '?', still percent-encoded
    std::string query;                                         // after '?'
    std::vector<std::pair<std::string, std::string>> headers;  // in order, values trimmed
    std::string body;
    bool keep_alive = true;  // false: the client asked to close (or spoke HTTP/1.0)

    // The first header of that name (any case), "" when absent.
    std::string Header(const char* name) const;
};

class RequestReader {
  public:
    enum class State {
        Idle,      // between requests: nothing of the next one yet
        Head,      // reading the request line and headers
        Body,      // reading the body
        Complete,  // a request is ready: TakeRequest()
        Refused,   // the request broke a rule or a bound: refusal(); the connection ends
    };

    explicit RequestReader(ReaderLimits limits) : limits_(limits) {}

    // Takes what the client sent next, and reads as far as it goes. In Complete the
    // bytes are kept for the next request (pipelining) until TakeRequest(); in Refused
    // they are dropped. Feed(nullptr, 0) reads on from what is kept.
    State Feed(const char* data, std::size_t size);
    State state() const { return state_; }
    // Head or Body: a request has begun and is not complete.
    bool InRequest() const { return state_ == State::Head || state_ == State::Body; }

    // Once per request that asked for it: the client waits for "100 Continue" before it
    // sends the body.
    bool TakeContinue();
    // In Complete: the request; the reader is Idle again (call Feed() to go on).
    ReadRequest TakeRequest();
    // In Refused: why.
    const Refusal& refusal() const { return refusal_; }
    // The request being read, as far as known ("" before its line was read).
    const std::string& method() const { return request_.method; }
    const std::string& path() const { return request_.path; }

  private:
    enum class ChunkState { Size, Data, DataEnd, Trailer };
    enum class Encoding { Identity, Gzip, Deflate };

    void Advance();
    void ReadHead();
    void ReadBody();
    bool ParseHead(const std::string& text);  // false: refused
    bool DecodeChunks(bool& done);            // false: refused
    void Finish();
    void Refuse(const Refusal& r);

    ReaderLimits limits_;
    State state_ = State::Idle;
    Refusal refusal_;
    std::string in_;  // read, not yet consumed
    std::size_t head_scan_ = 0;
    ReadRequest request_;
    bool chunked_ = false;
    std::size_t content_length_ = 0;
    Encoding encoding_ = Encoding::Identity;
    bool expect_continue_ = false;
    ChunkState chunk_state_ = ChunkState::Size;
    std::size_t chunk_left_ = 0;
    std::size_t trailer_bytes_ = 0;
    std::size_t trailer_count_ = 0;
};

// Decodes a "gzip" or "deflate" (zlib) body into `out`, never past `limit` bytes:
// 0 decoded, 1 larger than `limit`, 2 corrupt or truncated.
int InflateBounded(const std::string& in, bool gzip, std::size_t limit, std::string& out);

// The standard reason phrase of a status ("Error" for one the sandbox does not send).
const char* ReasonPhrase(int status);
// A complete answer carrying the sandbox's error body, ending the connection.
std::string RefusalAnswer(const Refusal& r);

}  // namespace orb::services::detail
