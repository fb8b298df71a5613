// The one file that sees Boost.Beast and Asio. Every socket operation runs on the thread in
// run(); a Session's members are touched only there. Handlers run on the pool and post their
// answer back.
#include "tools/console/http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <list>

namespace qelvo::console {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

struct Route {
    std::string method;
    std::string path;
    HttpServer::Handler handler;   // a plain route
    HttpServer::StreamOpen open;   // an event stream
    size_t max_body = 0;
};

// On every answer, refusals included: nothing is cached, sniffed or leaked as a referrer.
void add_common_headers(http::fields& fields) {
    fields.set(http::field::cache_control, "no-store");
    fields.set("X-Content-Type-Options", "nosniff");
    fields.set("Referrer-Policy", "no-referrer");
}

}  // namespace

class Session;

struct HttpServer::Impl {
    explicit Impl(HttpLimits l) : limits(l), pool(l.workers) {}

    void accept();
    // Closes one connection to make room for a new one (see Session::idle).
    void evict_one();
    const Route* find(const std::string& method, const std::string& path) const;
    // The methods `path` is served with ("GET, HEAD"), or empty when it is not a route.
    std::string methods_for(const std::string& path) const;

    HttpLimits limits;
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer retry{io};
    asio::thread_pool pool;
    Gate gate;
    std::vector<Route> routes;
    // I/O thread only.
    std::list<std::weak_ptr<Session>> sessions;  // oldest first
    size_t streams = 0;
    size_t body_in_flight = 0;
    bool stopping = false;
};

class Session : public std::enable_shared_from_this<Session> {
  public:
    static constexpr int kStreamSendBuffer = 64 * 1024;

    Session(HttpServer::Impl& server, tcp::socket socket)
        : server_(server), stream_(std::move(socket)), buffer_(2 * server.limits.max_header),
          timer_(server.io) {}

    void start(std::list<std::weak_ptr<Session>>::iterator self) {
        self_ = self;
        read_request();
    }
    // What the cap on connections closes for a new one: first a connection still waiting for
    // a header or draining after a refusal, else any that is not an event stream (a peer that
    // does not read its answer holds a connection until the write deadline).
    bool idle() const { return waiting_for_header_ || draining_; }
    bool is_stream() const { return poll_ != nullptr; }

    // A peer that stopped reading: reset rather than leave the unsent bytes queued behind a FIN.
    void abort() {
        error_code ignored;
        stream_.socket().set_option(asio::socket_base::linger(true, 0), ignored);
        close();
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        release_body();
        if (counted_stream_) --server_.streams;
        server_.sessions.erase(self_);
        timer_.cancel();
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

  private:
    void read_request() {
        parser_.emplace();
        parser_->header_limit(server_.limits.max_header);
        // Judged after the gate, per route. (Not boost::none: Beast 1.74 compares the length
        // against an empty optional as greater and refuses every body.)
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        waiting_for_header_ = true;
        stream_.expires_after(server_.limits.header_deadline);  // the whole header, not per read
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](error_code ec, size_t) {
                                    self->on_header(ec);
                                });
    }

    void on_header(error_code ec) {
        waiting_for_header_ = false;
        if (closed_) return;
        if (ec == http::error::header_limit) {
            // No line end in what was kept: the request line itself is too long.
            const auto data = buffer_.cdata();
            const std::string_view seen(static_cast<const char*>(data.data()), data.size());
            return seen.find('\n') == std::string_view::npos
                       ? refuse(http_refusal(414, "request line too long"))
                       : refuse(http_refusal(431, "request header fields too large"));
        }
        if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
            ec == asio::error::operation_aborted || ec == asio::error::connection_reset) {
            return close();
        }
        if (ec) return refuse(http_refusal(400, "malformed request"));

        const auto& head = parser_->get();
        request_ = HttpRequest{};
        request_.method = std::string(head.method_string());
        request_.target = std::string(head.target());
        if (request_.target.size() > server_.limits.max_target) {
            return refuse(http_refusal(414, "request target too long"));
        }
        const size_t mark = request_.target.find('?');
        request_.path = request_.target.substr(0, mark);
        if (mark != std::string::npos) request_.query = request_.target.substr(mark + 1);
        for (const auto& field : head) {
            request_.headers.emplace_back(std::string(field.name_string()),
                                          std::string(field.value()));
        }
        keep_alive_ = head.keep_alive();

        if (server_.gate) {
            if (std::optional<HttpResponse> refused = server_.gate(request_)) {
                return refuse(std::move(*refused));
            }
        }
        // HEAD is a GET whose body is left out (write drops it); a known path asked with
        // another method is a 405 that names the methods it takes.
        const bool head_only = request_.method == "HEAD";
        route_ = server_.find(head_only ? "GET" : request_.method, request_.path);
        if (route_ != nullptr && head_only && route_->open) route_ = nullptr;
        if (route_ == nullptr) {
            const std::string allowed = server_.methods_for(request_.path);
            if (allowed.empty()) return refuse(http_refusal(404, "not found"));
            HttpResponse res = http_refusal(405, "method not allowed");
            res.headers.emplace_back("Allow", allowed);
            return refuse(std::move(res));
        }
        const size_t limit = route_->max_body ? route_->max_body : server_.limits.max_body;
        const auto length = parser_->content_length();
        if (length && *length > limit) {
            return refuse(http_refusal(413, "body over " + std::to_string(limit) + " bytes"));
        }
        if (route_->open) {
            if (server_.streams >= server_.limits.max_streams) {
                return refuse(http_refusal(503, "too many event streams open"));
            }
            ++server_.streams;
            counted_stream_ = true;
        }
        if (parser_->is_done()) return dispatch();

        // A body: its bytes count against the budget from now until the answer is sent.
        const size_t reserve = length ? static_cast<size_t>(*length) : limit;
        if (server_.body_in_flight + reserve > server_.limits.max_body_in_flight) {
            return refuse(http_refusal(503, "too many uploads at once"));
        }
        server_.body_in_flight += reserve;
        reserved_ = reserve;
        parser_->body_limit(limit);
        stream_.expires_after(server_.limits.body_deadline);
        const std::string* expect = request_.header("Expect");
        if (expect != nullptr && beast::iequals(*expect, "100-continue")) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                              [self = shared_from_this()](error_code e, size_t) {
                                  if (e) return self->close();
                                  self->read_body();
                              });
            return;
        }
        read_body();
    }

    void read_body() {
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](error_code ec, size_t) {
                             self->on_body(ec);
                         });
    }

    void on_body(error_code ec) {
        if (closed_) return;
        if (ec == http::error::body_limit) {
            const size_t limit = route_->max_body ? route_->max_body : server_.limits.max_body;
            return refuse(http_refusal(413, "body over " + std::to_string(limit) + " bytes"));
        }
        if (ec == beast::error::timeout || ec == asio::error::operation_aborted) return close();
        if (ec) return refuse(http_refusal(400, "malformed body"));
        request_.body = parser_->release().body();
        dispatch();
    }

    // Runs the route on the pool; the answer comes back to this thread.
    void dispatch() {
        stream_.expires_never();  // nothing is read while the handler runs
        asio::post(server_.pool, [self = shared_from_this(), route = route_]() mutable {
            HttpResponse res;
            HttpServer::Poll poll;
            try {
                if (route->open) {
                    poll = route->open(self->request_, res);
                } else {
                    route->handler(self->request_, res);
                }
            } catch (const std::exception&) {
                res = http_refusal(500, "internal error");
                poll = nullptr;
            }
            // The session moves back with the answer, so its last owner is never this thread.
            auto& io = self->server_.io;
            asio::post(io, [self = std::move(self), res = std::move(res),
                            poll = std::move(poll)]() mutable {
                self->answer(std::move(res), std::move(poll));
            });
        });
    }

    void answer(HttpResponse res, HttpServer::Poll poll) {
        release_body();
        request_.body = {};
        if (closed_) return;
        if (server_.stopping) return close();
        if (poll) return start_stream(std::move(res), std::move(poll));
        if (counted_stream_) {  // the stream was refused by its opener: a plain answer
            --server_.streams;
            counted_stream_ = false;
        }
        write(std::move(res), keep_alive_, false);
    }

    // Sends `res`; then reads the next request, or closes (after draining what the peer still
    // sends, for a refusal, so the peer reads the answer instead of a reset).
    void write(HttpResponse res, bool keep_alive, bool linger) {
        auto msg = std::make_shared<http::response<http::string_body>>();
        msg->result(static_cast<unsigned>(res.status));
        msg->version(11);
        for (auto& [name, value] : res.headers) msg->set(name, value);
        add_common_headers(*msg);
        msg->body() = std::move(res.body);
        msg->keep_alive(keep_alive);
        msg->prepare_payload();
        if (request_.method == "HEAD") {
            const size_t length = msg->body().size();
            msg->body().clear();
            msg->content_length(length);
        }
        stream_.expires_after(server_.limits.write_deadline);
        http::async_write(stream_, *msg,
                          [self = shared_from_this(), msg, keep_alive, linger](error_code ec,
                                                                                size_t) {
                              if (ec == beast::error::timeout) return self->abort();
                              if (ec || self->closed_) return self->close();
                              if (keep_alive) return self->read_request();
                              if (linger) return self->drain();
                              self->close();
                          });
    }

    void refuse(HttpResponse res) {
        release_body();
        if (counted_stream_) {
            --server_.streams;
            counted_stream_ = false;
        }
        write(std::move(res), false, true);
    }

    // After a refusal: the peer's further bytes are read into a fixed buffer and dropped, for
    // at most a second and 1 MiB, then the connection closes.
    void drain() {
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(std::chrono::seconds(1));
        draining_ = true;
        drained_ = 0;
        drain_some();
    }
    void drain_some() {
        stream_.async_read_some(asio::buffer(scratch_),
                                [self = shared_from_this()](error_code ec, size_t n) {
                                    self->drained_ += n;
                                    if (ec || self->closed_ || self->drained_ > (1u << 20)) {
                                        return self->close();
                                    }
                                    self->drain_some();
                                });
    }

    void start_stream(HttpResponse res, HttpServer::Poll poll) {
        poll_ = std::move(poll);
        // A fixed send buffer: a page that stops reading fills it within seconds and meets the
        // write deadline, instead of the kernel growing the buffer for it.
        error_code ignored;
        stream_.socket().set_option(asio::socket_base::send_buffer_size(kStreamSendBuffer),
                                    ignored);
        stream_head_.emplace();
        stream_head_->result(static_cast<unsigned>(res.status));
        stream_head_->version(11);
        for (auto& [name, value] : res.headers) stream_head_->set(name, value);
        add_common_headers(*stream_head_);
        stream_head_->chunked(true);
        stream_serializer_.emplace(*stream_head_);
        pending_ = std::move(res.body);
        stream_.expires_after(server_.limits.write_deadline);
        http::async_write_header(stream_, *stream_serializer_,
                                 [self = shared_from_this()](error_code ec, size_t) {
                                     if (ec || self->closed_) return self->close();
                                     self->idle_since_ = std::chrono::steady_clock::now();
                                     self->write_step(false);
                                 });
    }

    void wait_tick() {
        timer_.expires_after(server_.limits.stream_poll);
        timer_.async_wait([self = shared_from_this()](error_code ec) {
            if (ec || self->closed_) return self->close();
            self->tick();
        });
    }

    void tick() {
        if (server_.stopping) return close();
        StreamStep step = poll_();
        pending_ = std::move(step.text);
        const auto now = std::chrono::steady_clock::now();
        if (pending_.empty() && !step.end) {
            if (now - idle_since_ < server_.limits.stream_keepalive) return wait_tick();
            pending_ = ":\n\n";  // a comment: a page that has gone is noticed when it fails
        }
        idle_since_ = now;
        write_step(step.end);
    }

    // Writes `pending_` as one chunk (and the last chunk when `end`), under the write deadline.
    void write_step(bool end) {
        if (pending_.empty() && !end) return wait_tick();
        stream_.expires_after(server_.limits.write_deadline);
        auto done = [self = shared_from_this(), end](error_code ec, size_t) {
            if (ec == beast::error::timeout) return self->abort();
            if (ec || self->closed_ || end) return self->close();
            self->pending_.clear();
            self->wait_tick();
        };
        if (end) {
            asio::async_write(stream_,
                              std::array<asio::const_buffer, 2>{
                                  pending_.empty() ? asio::const_buffer()
                                                   : asio::buffer(chunk_of(pending_)),
                                  asio::buffer(std::string_view("0\r\n\r\n"))},
                              std::move(done));
        } else {
            asio::async_write(stream_, asio::buffer(chunk_of(pending_)), std::move(done));
        }
    }

    // `text` framed as one chunk, kept in `framed_` until its write completes.
    const std::string& chunk_of(const std::string& text) {
        char size[20];
        const int n = std::snprintf(size, sizeof(size), "%zx\r\n", text.size());
        framed_.assign(size, static_cast<size_t>(n));
        framed_ += text;
        framed_ += "\r\n";
        return framed_;
    }

    void release_body() {
        server_.body_in_flight -= reserved_;
        reserved_ = 0;
    }

    HttpServer::Impl& server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    asio::steady_timer timer_;
    std::list<std::weak_ptr<Session>>::iterator self_;
    std::optional<http::request_parser<http::string_body>> parser_;
    HttpRequest request_;  // read by the handler on the pool while no I/O runs
    const Route* route_ = nullptr;
    bool keep_alive_ = false;
    bool waiting_for_header_ = false;
    bool closed_ = false;
    bool counted_stream_ = false;
    size_t reserved_ = 0;
    std::array<char, 4096> scratch_{};
    bool draining_ = false;
    size_t drained_ = 0;
    // An event stream.
    HttpServer::Poll poll_;
    std::optional<http::response<http::empty_body>> stream_head_;
    std::optional<http::response_serializer<http::empty_body>> stream_serializer_;
    std::string pending_;
    std::string framed_;
    std::chrono::steady_clock::time_point idle_since_;
};

void HttpServer::Impl::accept() {
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
        if (stopping) return;
        if (ec) {  // out of descriptors, say: try again shortly rather than spin
            retry.expires_after(std::chrono::milliseconds(100));
            retry.async_wait([this](error_code e) {
                if (!e && !stopping) accept();
            });
            return;
        }
        {
            for (auto it = sessions.begin(); it != sessions.end();) {
                it = it->expired() ? sessions.erase(it) : std::next(it);
            }
            if (sessions.size() >= limits.max_connections) evict_one();
            if (sessions.size() < limits.max_connections) {
                auto session = std::make_shared<Session>(*this, std::move(socket));
                session->start(sessions.insert(sessions.end(), session));
            }  // else every connection is busy: the new one is closed
        }
        accept();
    });
}

void HttpServer::Impl::evict_one() {
    std::shared_ptr<Session> busy;  // the oldest that is not a stream, if none is idle
    for (const auto& weak : sessions) {
        const auto session = weak.lock();
        if (!session) continue;
        if (session->idle()) return session->close();
        if (!busy && !session->is_stream()) busy = session;
    }
    if (busy) busy->close();
}

std::string HttpServer::Impl::methods_for(const std::string& path) const {
    std::string allowed;
    for (const Route& route : routes) {
        if (route.path != path) continue;
        if (!allowed.empty()) allowed += ", ";
        allowed += route.method;
        if (route.method == "GET" && !route.open) allowed += ", HEAD";
    }
    return allowed;
}

const Route* HttpServer::Impl::find(const std::string& method, const std::string& path) const {
    for (const Route& route : routes) {
        if (route.method == method && route.path == path) return &route;
    }
    return nullptr;
}

std::unique_ptr<HttpServer> HttpServer::listen(const std::string& address, int port,
                                               std::string* error, HttpLimits limits) {
    auto impl = std::make_unique<Impl>(limits);
    error_code ec;
    const auto ip = asio::ip::make_address(address, ec);
    if (!ec) impl->acceptor.open(ip.is_v4() ? tcp::v4() : tcp::v6(), ec);
    if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind({ip, static_cast<unsigned short>(port)}, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        *error = ec.message();
        impl->pool.join();
        return nullptr;
    }
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { impl_->pool.join(); }

int HttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

void HttpServer::set_gate(Gate gate) { impl_->gate = std::move(gate); }

void HttpServer::get(std::string path, Handler handler) {
    impl_->routes.push_back({"GET", std::move(path), std::move(handler), nullptr, 0});
}

void HttpServer::post(std::string path, Handler handler, size_t max_body) {
    impl_->routes.push_back({"POST", std::move(path), std::move(handler), nullptr, max_body});
}

void HttpServer::stream(std::string path, StreamOpen open) {
    impl_->routes.push_back({"GET", std::move(path), nullptr, std::move(open), 0});
}

void HttpServer::run() {
    impl_->accept();
    impl_->io.run();
    // Handlers still running post their answers here; they find `stopping` and close.
    impl_->pool.join();
    impl_->io.restart();
    impl_->io.poll();
}

void HttpServer::stop() {
    asio::post(impl_->io, [impl = impl_.get()] {
        impl->stopping = true;
        error_code ignored;
        impl->acceptor.close(ignored);
        impl->retry.cancel();
        const auto sessions = impl->sessions;
        for (const auto& weak : sessions) {
            if (const auto session = weak.lock()) session->close();
        }
    });
}

}  // namespace qelvo::console
