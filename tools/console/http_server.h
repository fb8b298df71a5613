// The console's HTTP/1.1 server: one thread does every socket's I/O (event-driven, so an idle,
// slow or stalled peer costs a little memory and no thread); the route handlers run on a small
// pool, because they may block on the service. Every limit is enforced before the bytes it
// limits are kept: the request line and header fields (414, 431), a whole-request deadline
// from the request's start, the route's body limit from Content-Length before the body is read
// and for chunked bodies as they arrive (413), the gate (403 and the like) on the header alone,
// after which the body is not read; a cap on open connections and on body bytes in flight.
// Event streams (server-sent events) are polled from the I/O thread and written with a write
// deadline; a page that stops reading is dropped.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qelvo::console {

struct HttpRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;    // the target up to '?'
    std::string query;   // after '?', undecoded
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // empty until the gate has passed the request and its body was read

    // The first header named `name` (any case), or nullptr.
    const std::string* header(std::string_view name) const;
    // The query parameter `name`, percent-decoded; "" when absent.
    std::string query_param(std::string_view name) const;
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    void set_header(std::string name, std::string value);
    void set_content(std::string content, std::string content_type);
};

// A refusal with a short text reason ("reason\n", text/plain).
HttpResponse http_refusal(int status, const std::string& reason);

// One step of an event stream: text to send (may be empty) and whether the stream ends after it.
struct StreamStep {
    std::string text;
    bool end = false;
};

struct HttpLimits {
    size_t max_target = 4096;         // request target bytes (414)
    uint32_t max_header = 8 * 1024;   // request line and header fields together (414 or 431)
    size_t max_body = 16 * 1024;      // a route's body limit unless it names its own (413)
    size_t max_connections = 128;     // at the cap, the oldest connection still sending its header
                                      // (or draining after a refusal), else the oldest that is
                                      // not an event stream, is closed for a new one
    size_t max_streams = 32;          // open event streams (503 beyond)
    size_t max_body_in_flight = 4u << 20;  // body bytes being read or handled at once (503)
    size_t workers = 3;               // threads running handlers
    std::chrono::milliseconds header_deadline{5000};  // from the request's start to its header
    std::chrono::milliseconds body_deadline{10000};   // from the header to the body's end
    std::chrono::milliseconds write_deadline{10000};  // each response or stream write
    std::chrono::milliseconds stream_poll{100};       // how often streams are polled
    std::chrono::milliseconds stream_keepalive{1000}; // a comment after this long without data
};

class HttpServer {
  public:
    // Runs on a worker thread; may block.
    using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;
    // Runs on the I/O thread with the request's header only (no body); must not block. A
    // response refuses the request: it is sent and the connection closed without its body
    // being read. nullopt lets it through.
    using Gate = std::function<std::optional<HttpResponse>(const HttpRequest&)>;
    // Polls a stream; runs on the I/O thread, must not block. Called again only once the
    // previous step's text was written.
    using Poll = std::function<StreamStep()>;
    // Opens an event stream on a worker thread: fills the response's headers and its first
    // text, and returns the poll (no poll: the response is sent as a plain one).
    using StreamOpen = std::function<Poll(const HttpRequest&, HttpResponse&)>;

    // Listens on `address`:`port` (0: any free port); nullptr and `*error` when it cannot.
    static std::unique_ptr<HttpServer> listen(const std::string& address, int port,
                                              std::string* error, HttpLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const;

    // Registration happens before run(). `max_body`: this route's body limit (0: the default).
    void set_gate(Gate gate);
    void get(std::string path, Handler handler);
    void post(std::string path, Handler handler, size_t max_body = 0);
    void stream(std::string path, StreamOpen open);

    // Serves until stop(); the calling thread does the I/O. Returns after every handler running
    // has finished.
    void run();
    // From any thread (not from a signal handler): run() closes every connection and returns.
    void stop();

    struct Impl;

  private:
    explicit HttpServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace qelvo::console
