// qelvo-console under attack, through the real programs: a service manager, the sensors service
// (so event streams carry data) and the console. Each attack runs for a while (4 s, or
// QELVO_ATTACK_SECONDS; scripts/console-attack.sh runs a minute) while a real client probes;
// every probe must be answered, the console's memory must stay within 32 MiB of idle, and the
// attack's own connections get the right refusal.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "tests/console/console_client.h"
#include "tests/support/manager_environment.h"
#include "tests/support/sanitizers.h"

namespace qelvo::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ManagerEnvironment* const g_environment = [] {
    auto* env = ManagerEnvironment::with_vintf(QELVO_SERVICEMANAGER_BIN, QELVO_VINTF_DIR);
    ::testing::AddGlobalTestEnvironment(env);
    return env;
}();

// QELVO_CONSOLE_UNDER_TEST runs another build of the console (for before/after figures).
std::string console_program() {
    const char* other = std::getenv("QELVO_CONSOLE_UNDER_TEST");
    return other != nullptr ? other : QELVO_CONSOLE_BIN;
}

Clock::duration attack_time() {
    const char* seconds = std::getenv("QELVO_ATTACK_SECONDS");
    return std::chrono::seconds(seconds != nullptr ? std::atoi(seconds) : 4);
}

std::string token_header(const ConsoleProcess& console) {
    return "X-Qelvo-Token: " + console.token() + "\r\n";
}

// What an attack's own connections got back.
struct Seen {
    int status = 0;
    std::string body;
    bool closed_by_server = false;  // a connection still sending its header was closed
};

using Attack = std::function<Seen(ConsoleProcess&, const std::atomic<bool>& stop)>;

// Connections that send `start` and then a byte at a time, never finishing, kept at `count`
// (a closed one is replaced), until told to stop and one was closed by the server.
Attack trickle(int count, std::function<std::string(const ConsoleProcess&)> head) {
    return [count, head](ConsoleProcess& console, const std::atomic<bool>& stop) {
        const std::string start = head(console);
        std::vector<std::unique_ptr<ClientSocket>> conns(static_cast<size_t>(count));
        Seen seen;
        const auto cap = Clock::now() + 120s;
        while (Clock::now() < cap && !(stop && seen.closed_by_server)) {
            for (auto& conn : conns) {
                if (conn && conn->closed_by_peer()) {
                    seen.closed_by_server = true;
                    conn.reset();
                }
                if (!conn) {
                    conn = std::make_unique<ClientSocket>(console.port());
                    conn->send_all(start, 0ms);
                } else {
                    conn->send_all("a", 0ms);
                }
            }
            std::this_thread::sleep_for(100ms);  // the attack's pace
        }
        return seen;
    };
}

// Headers that never end (no token needed).
Attack slow_headers(int count) {
    return trickle(count, [](const ConsoleProcess& c) {
        return "GET /api/clock HTTP/1.1\r\n" + c.host_line() + "X-Slow: ";
    });
}

// Control calls (with the token) whose bodies never end.
Attack slow_bodies(int count) {
    return trickle(count, [](const ConsoleProcess& c) {
        return "POST /api/pose HTTP/1.1\r\n" + c.host_line() + token_header(c) +
               "Content-Length: 16384\r\n\r\n{";
    });
}

// Sends `head`, then `chunk` over and over until the server answers (or stops reading and
// closes), on one connection after another until told to stop. The last answer is kept.
Attack flood(std::function<std::string(const ConsoleProcess&)> head, std::string chunk) {
    return [head, chunk](ConsoleProcess& console, const std::atomic<bool>& stop) {
        Seen seen;
        do {
            ClientSocket conn(console.port());
            if (!conn.ok() || !conn.send_all(head(console))) continue;
            while (!stop && conn.send_all(chunk, 2s)) {
                pollfd p{conn.fd(), POLLIN, 0};
                if (::poll(&p, 1, 0) > 0) break;  // an answer has started
            }
            const HttpReply reply = read_reply(conn, 30s);
            if (reply.status != 0) {
                seen.status = reply.status;
                seen.body = reply.body;
            }
        } while (!stop);
        return seen;
    };
}

std::string events_request(const ConsoleProcess& console) {
    return "GET /events?token=" + console.token() + " HTTP/1.1\r\n" + console.host_line() + "\r\n";
}

// `count` pages that open the event stream and never read it (a small receive buffer, so the
// server's writes stall soon); then more pages until one is refused.
Attack silent_subscribers(int count) {
    return [count](ConsoleProcess& console, const std::atomic<bool>& stop) {
        std::vector<std::unique_ptr<ClientSocket>> pages;
        for (int i = 0; i < count; ++i) {
            pages.push_back(std::make_unique<ClientSocket>(console.port(), 1024));
            pages.back()->send_all(events_request(console));
        }
        Seen seen;
        for (const auto deadline = Clock::now() + 60s; Clock::now() < deadline;) {
            ClientSocket extra(console.port());
            extra.send_all(events_request(console));
            const HttpReply reply = read_reply(extra, 30s, "event: status");
            if (reply.status != 200 && reply.status != 0) {  // 0: closed for want of room
                seen.status = reply.status;
                seen.body = reply.body;
                break;
            }
        }
        while (!stop) std::this_thread::sleep_for(50ms);  // the pages stay open, unread
        return seen;
    };
}

// `count` connections that ask for the page's script (no token needed) and never read the
// answer, so the console's writes stall; a closed one is replaced.
Attack unread_answers(int count) {
    return [count](ConsoleProcess& console, const std::atomic<bool>& stop) {
        const std::string ask = "GET /console.js HTTP/1.1\r\n" + console.host_line() + "\r\n";
        std::vector<std::unique_ptr<ClientSocket>> conns(static_cast<size_t>(count));
        while (!stop) {
            for (auto& conn : conns) {
                if (conn) {
                    pollfd p{conn->fd(), POLLRDHUP, 0};
                    if (::poll(&p, 1, 0) > 0) conn.reset();  // closed by the server
                }
                if (!conn) {
                    conn = std::make_unique<ClientSocket>(console.port(), 1024);
                    conn->send_all(ask, 0ms);
                }
            }
            std::this_thread::sleep_for(100ms);  // the attack's pace
        }
        return Seen{};
    };
}

// `count` pages that read their event streams; the refusal one of them got, if any.
Attack reading_pages(int count) {
    return [count](ConsoleProcess& console, const std::atomic<bool>& stop) {
        std::vector<std::unique_ptr<ClientSocket>> pages;
        std::vector<std::string> heads(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            pages.push_back(std::make_unique<ClientSocket>(console.port()));
            pages.back()->send_all(events_request(console));
        }
        std::vector<bool> open(static_cast<size_t>(count), true);
        while (!stop) {
            std::vector<pollfd> fds;
            for (const auto& page : pages) fds.push_back({page->fd(), POLLIN, 0});
            ::poll(fds.data(), fds.size(), 100);
            for (size_t i = 0; i < pages.size(); ++i) {
                if (!open[i] || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buf[16384];
                const ssize_t n = ::recv(pages[i]->fd(), buf, sizeof(buf), MSG_DONTWAIT);
                if (n <= 0) open[i] = false;
                if (n > 0 && heads[i].size() < 4096) heads[i].append(buf, static_cast<size_t>(n));
            }
        }
        Seen seen;
        for (const std::string& text : heads) {
            if (text.rfind("HTTP/1.1 200", 0) == 0 || text.size() < 12) continue;
            seen.status = std::atoi(text.c_str() + 9);
            if (const size_t end = text.find("\r\n\r\n"); end != std::string::npos) {
                seen.body = text.substr(end + 4);
            }
        }
        return seen;
    };
}

struct AttackCase {
    const char* name;
    Attack attack;
    int status;           // what the attack's connections get back (0: nothing)
    const char* reason;   // its body
    bool closed = false;  // a slow header connection must be closed by the server
};

const std::string kMiB(64 * 1024, 'a');

const AttackCase kAttacks[] = {
    {"slowloris: 100 headers that never end", slow_headers(100), 0, "", true},
    {"300 slow connections, over the cap on connections", slow_headers(300), 0, "", true},
    {"200 control calls whose bodies never end", slow_bodies(200), 0, "", true},
    {"200 requests for the script whose answers are never read", unread_answers(200), 0, ""},
    {"200 event streams that are never read", silent_subscribers(200), 503,
     "too many event streams open\n"},
    {"40 pages reading their streams", reading_pages(40), 503, "too many event streams open\n"},
    {"a request line with no end",
     flood([](const ConsoleProcess&) { return std::string("GET /"); }, kMiB), 414,
     "request line too long\n"},
    {"header fields with no end",
     flood([](const ConsoleProcess& c) { return "GET /api/clock HTTP/1.1\r\n" + c.host_line(); },
           "X-Pad: " + std::string(1000, 'a') + "\r\n"),
     431, "request header fields too large\n"},
    {"a refused request with a 100 MiB body",
     flood(
         [](const ConsoleProcess& c) {
             return "POST /api/scenario-upload HTTP/1.1\r\n" + c.host_line() +
                    "X-Qelvo-Token: wrong\r\nContent-Length: 104857600\r\n\r\n";
         },
         kMiB),
     403, "refused: missing or wrong token\n"},
    {"a 200 MiB upload by Content-Length",
     flood(
         [](const ConsoleProcess& c) {
             return "POST /api/scenario-upload HTTP/1.1\r\n" + c.host_line() + token_header(c) +
                    "Content-Length: 209715200\r\n\r\n";
         },
         kMiB),
     413, "body over 1048576 bytes\n"},
    {"an endless chunked upload",
     flood(
         [](const ConsoleProcess& c) {
             return "POST /api/scenario-upload HTTP/1.1\r\n" + c.host_line() + token_header(c) +
                    "Transfer-Encoding: chunked\r\n\r\n";
         },
         "10000\r\n" + kMiB + "\r\n"),
     413, "body over 1048576 bytes\n"},
};

struct Figures {
    int probes = 0;
    int answered = 0;
    int within_1s = 0;
    int sent_again = 0;
    std::string unanswered;  // the statuses of probes not answered, for the figure
    long idle_kib = 0;
    long peak_kib = 0;
};

// Runs `attack` for attack_time() (and until it returns) while a real client probes
// /api/clock on fresh connections and the console's memory is sampled.
Figures run_attack(ConsoleProcess& console, const Attack& attack, Seen* seen) {
    Figures figures;
    figures.idle_kib = figures.peak_kib = console.rss_kib();
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::thread attacker([&] {
        *seen = attack(console, stop);
        done = true;
    });
    const auto end = Clock::now() + attack_time();
    while (!done) {
        if (Clock::now() >= end) stop = true;
        const auto sent = Clock::now();
        HttpReply reply = console.request("GET", "/api/clock", token_header(console));
        if (reply.status == 0 && Clock::now() - sent < 5s) {
            // Closed with no answer: at the cap on connections, one whose request was not read
            // yet may be the one closed for a newcomer. A real client (a browser) sends such an
            // idempotent GET once more; the second must be answered.
            ++figures.sent_again;
            reply = console.request("GET", "/api/clock", token_header(console));
        }
        ++figures.probes;
        if (reply.status != 200) figures.unanswered += " " + std::to_string(reply.status);
        if (reply.status == 200) {
            ++figures.answered;
            if (Clock::now() - sent < 1s) ++figures.within_1s;
        }
        figures.peak_kib = std::max(figures.peak_kib, console.rss_kib());
        std::this_thread::sleep_for(200ms);  // the real client's pace
    }
    attacker.join();
    return figures;
}

// The requests a page makes when it opens, so the idle figure includes what serving costs.
void warm_up(ConsoleProcess& console) {
    for (const char* path : {"/", "/console.js", "/console.css"}) console.request("GET", path);
    for (const char* path : {"/api/status", "/api/describe", "/api/scenarios"}) {
        console.request("GET", path, token_header(console));
    }
    console.request("GET", "/events?token=" + console.token(), "", "", 30s, "event: events");
}

class ConsoleAttackTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        service_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{QELVO_SENSORS_SERVICE_BIN});
        service_->wait_for_err_line(
            [](const std::string& l) { return l == "qelvo-sensors: joining binder thread pool"; },
            30s);
    }
    static void TearDownTestSuite() { service_.reset(); }

    // Ends the console as its user does; it must exit 0 (a sanitizer report fails it).
    static void expect_clean_exit(ConsoleProcess& console) {
        EXPECT_EQ(console.process().terminate(60s), std::optional<int>(0))
            << console.process().ending() << "\n"
            << console.process().err();
    }

    static std::unique_ptr<ChildProcess> service_;
};

std::unique_ptr<ChildProcess> ConsoleAttackTest::service_;

TEST_F(ConsoleAttackTest, RealClientsAreServedAndMemoryStaysBoundedUnderEachAttack) {
    for (const AttackCase& c : kAttacks) {
        SCOPED_TRACE(c.name);
        ConsoleProcess console(console_program());
        ASSERT_TRUE(console.started()) << console.process().err();
        warm_up(console);
        Seen seen;
        const Figures f = run_attack(console, c.attack, &seen);
        std::printf("figure: %s: %d of %d probes answered (%d sent again%s%s), %d%% within "
                    "1 s; RSS %+ld KiB (idle %ld KiB)\n",
                    c.name, f.answered, f.probes, f.sent_again,
                    f.unanswered.empty() ? "" : "; unanswered, status:", f.unanswered.c_str(),
                    f.probes ? 100 * f.within_1s / f.probes : 0, f.peak_kib - f.idle_kib,
                    f.idle_kib);
        EXPECT_GE(f.probes, 3);
        EXPECT_EQ(f.answered, f.probes);
        // ThreadSanitizer's shadow memory grows with every thread and access, so under it the
        // figure measures the sanitizer: printed only. AddressSanitizer adds about 8 to 12 MiB,
        // well inside the bound.
        if (!kThreadSanitized) {
            EXPECT_LT(f.peak_kib - f.idle_kib, 32 * 1024);
        }
        EXPECT_EQ(seen.status, c.status);
        if (c.status != 0) {
            EXPECT_EQ(seen.body, c.reason);
        }
        if (c.closed) {
            EXPECT_TRUE(seen.closed_by_server);
        }
        expect_clean_exit(console);
    }
}

// A page that stops reading its event stream is dropped once a write stalls past the write
// deadline: its connection goes, no thread or buffer is kept for it.
TEST_F(ConsoleAttackTest, APageThatStopsReadingIsDropped) {
    ConsoleProcess console(console_program());
    ASSERT_TRUE(console.started()) << console.process().err();
    warm_up(console);
    const int idle_fds = console.open_fds();
    std::vector<std::unique_ptr<ClientSocket>> pages;
    for (int i = 0; i < 8; ++i) {
        pages.push_back(std::make_unique<ClientSocket>(console.port(), 1024));
        ASSERT_TRUE(pages.back()->send_all(events_request(console)));
    }
    bool opened = false;
    for (const auto deadline = Clock::now() + 30s; !opened && Clock::now() < deadline;) {
        opened = console.open_fds() >= idle_fds + 8;
        if (!opened) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(opened) << "the streams did not open";
    bool dropped = false;
    for (const auto deadline = Clock::now() + 180s; !dropped && Clock::now() < deadline;) {
        dropped = console.open_fds() <= idle_fds;
        if (!dropped) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(dropped) << console.open_fds() << " descriptors open, " << idle_fds << " idle";
    // The console has closed them; each close reaches the page behind what was still queued.
    for (auto& page : pages) EXPECT_TRUE(page->closed_by_peer(10s));
    expect_clean_exit(console);
}

// Refusals of single requests: each with its status and a reason, and every answer says
// "Referrer-Policy: no-referrer". The token travels in the query only to the event stream.
TEST_F(ConsoleAttackTest, RefusalsCarryAStatusAndAReason) {
    ConsoleProcess console(console_program());
    ASSERT_TRUE(console.started()) << console.process().err();
    const std::string token = token_header(console);
    const std::string query = "token=" + console.token();
    const std::string bad_rate = "the rate must be in (0, 100000] Hz\n";
    const std::string own = "127.0.0.1:" + std::to_string(console.port());
    const struct {
        const char* name;
        std::string method;
        std::string target;
        std::string headers;  // after Host
        std::string body;
        int status;
        std::string answer;  // the start of the body
        std::string host = {};  // empty: the console's own address
        std::string header = {};  // a header line the answer carries
    } cases[] = {
        {"the page", "GET", "/", "", "", 200, "<!doctype html>"},
        {"an upload that is not UTF-8", "POST", "/api/scenario-upload", token,
         "{\"timeline\": [{\"type\": \"hold\", \"note\": \"\xff\xfe\"}]}", 400,
         R"j({"error":"the scenario is not UTF-8 text (byte 40)","ok":false})j"},
        {"hz 1e-300", "POST", "/api/rate", token, R"({"handle": 1, "hz": 1e-300})", 400, bad_rate},
        {"hz 0", "POST", "/api/rate", token, R"({"handle": 1, "hz": 0})", 400, bad_rate},
        {"hz -1", "POST", "/api/rate", token, R"({"handle": 1, "hz": -1})", 400, bad_rate},
        {"hz 1e300", "POST", "/api/rate", token, R"({"handle": 1, "hz": 1e300})", 400, bad_rate},
        {"token in the query of a GET", "GET", "/api/clock?" + query, "", "", 403,
         "refused: missing or wrong token\n"},
        {"token in the query of status", "GET", "/api/status?" + query, "", "", 403,
         "refused: missing or wrong token\n"},
        {"token in the query of a control", "POST", "/api/handheld?" + query, "", "", 403,
         "refused: missing or wrong token\n"},
        {"token in the query of the event stream", "GET", "/events?" + query, "", "", 200,
         "event: status\n"},
        {"token in the header", "GET", "/api/clock", token, "", 200, "{\"mono_ns\":"},
        {"another Host", "GET", "/api/clock", token, "", 403,
         "refused: Host or Origin is not this console's address\n", "evil.example:80"},
        {"a body over a control's limit", "POST", "/api/pose", token, std::string(20000, ' '), 413,
         "body over 16384 bytes\n"},
        {"an unknown path", "GET", "/nothing", token, "", 404, "not found\n"},
        {"HEAD of the page: its length, no body",
         "HEAD",
         "/",
         "",
         "",
         200,
         "",
         {},
         "Content-Length: "},
        {"HEAD of the event stream", "HEAD", "/events", token, "", 405, "", {}, "Allow: GET\r\n"},
        {"a path asked with another method",
         "DELETE",
         "/api/clock",
         token,
         "",
         405,
         "method not allowed\n",
         {},
         "Allow: GET, HEAD\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientSocket conn(console.port());
        conn.send_all(c.method + " " + c.target + " HTTP/1.1\r\nHost: " +
                      (c.host.empty() ? own : c.host) + "\r\n" + c.headers +
                      "Content-Length: " + std::to_string(c.body.size()) +
                      "\r\nConnection: close\r\n\r\n" + c.body);
        const HttpReply reply = read_reply(conn, 30s, "event: status\n");
        EXPECT_EQ(reply.status, c.status) << reply.body;
        std::string body = reply.body;
        if (reply.has_header("Transfer-Encoding: chunked")) {  // the stream: after the chunk size
            body.erase(0, body.find("\r\n") + 2);
        }
        EXPECT_EQ(body.substr(0, c.answer.size()), c.answer);
        if (c.method == "HEAD") {
            EXPECT_EQ(body, "");
        }
        if (!c.header.empty()) {
            EXPECT_NE(reply.headers.find(c.header), std::string::npos);
        }
        EXPECT_TRUE(reply.has_header("Referrer-Policy: no-referrer")) << reply.headers;
    }
    expect_clean_exit(console);
}

}  // namespace
}  // namespace qelvo::testing
