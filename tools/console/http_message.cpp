/*
 * Implements the request and response helpers: case-insensitive header lookup and replacement,
 * query parameters decoded the form way ('+' as space, %XX escapes), and plain-text refusals.
 */
#include <strings.h>

#include "tools/console/http_server.h"

namespace qelvo::console {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

const std::string* HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // The size check comes first so that strncasecmp over name.size() compares whole names;
        // the first matching header is returned.
        if (key.size() == name.size() &&
            ::strncasecmp(key.data(), name.data(), name.size()) == 0) {
            return &value;
        }
    }
    return nullptr;
}

std::string HttpRequest::query_param(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        const size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        const size_t eq = pair.find('=');
        // Keys are decoded before comparing, and the first matching pair wins; a pair without '='
        // gives an empty value, as does a missing name.
        if (percent_decode(pair.substr(0, eq)) != name) continue;
        return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    }
    return {};
}

void HttpResponse::set_header(std::string name, std::string value) {
    for (auto& [key, old] : headers) {
        // An existing header of any letter case is overwritten, so a name never appears twice.
        if (::strcasecmp(key.c_str(), name.c_str()) == 0) {
            old = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
}

void HttpResponse::set_content(std::string content, std::string content_type) {
    body = std::move(content);
    set_header("Content-Type", std::move(content_type));
}

HttpResponse http_refusal(int status, const std::string& reason) {
    HttpResponse res;
    res.status = status;
    // The reason becomes a newline-terminated plain-text body.
    res.set_content(reason + "\n", "text/plain");
    return res;
}

}  // namespace qelvo::console
