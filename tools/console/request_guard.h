// Who may talk to the console. A browser can be steered into requesting localhost by any site,
// so every request must name the console's own address in Host (no DNS rebinding) and, when it
// carries an Origin, come from the console's own page (no cross-site requests). Controls also
// need the per-run token that only the console's page is given.
#pragma once

#include <string>
#include <vector>

namespace qelvo::console {

class RequestGuard {
  public:
    // `hosts`: every "name:port" the console answers as (e.g. "127.0.0.1:8470",
    // "localhost:8470"). `token`: the per-run secret.
    RequestGuard(std::vector<std::string> hosts, std::string token)
        : hosts_(std::move(hosts)), token_(std::move(token)) {}

    // True when Host is one of ours and Origin is absent or "http://" + one of ours.
    bool allowed(const std::string& host, const std::string* origin) const;
    // Compares in time independent of where the strings first differ.
    bool token_ok(const std::string& presented) const;
    const std::string& token() const { return token_; }

  private:
    std::vector<std::string> hosts_;
    std::string token_;
};

// 32 hex digits from the system's random source.
std::string make_token();

}  // namespace qelvo::console
