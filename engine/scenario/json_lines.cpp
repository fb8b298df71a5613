/*
 * Parses JSON text into nlohmann::json with refusals that name a line, and finds the line of a
 * value by its path. parse_json first refuses nesting that is too deep, then parses, and turns
 * each kind of library exception into a message placed on a line. line_of_path parses the text
 * again through the SAX interface, over a CountingIterator that advances a shared newline counter
 * as the parser reads. Whenever a key or array element extends the deepest matching prefix of the
 * target path, KeyLocator copies that counter. child and path_text build and print the paths that
 * the value readers carry in their refusals.
 */
#include "engine/scenario/json_lines.h"

#include <iterator>

#include "engine/scenario/text_lines.h"

namespace qelvo::scenario {
namespace {

using nlohmann::json;

// Walks the text again, counting lines, to find the key of the deepest part of `target`.
class KeyLocator : public nlohmann::json_sax<json> {
  public:
    // The target path is held by reference and must outlive the locator; newlines points at the
    // counter that the iterator advances.
    KeyLocator(const JsonPath& target, const size_t* newlines)
        : target_(target), newlines_(newlines) {}
    size_t line() const { return line_; }

    // A scalar matters only as an array element, where value() records its index.
    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    // An object can itself be an array element, so value() runs before its own frame is pushed.
    bool start_object(std::size_t) override {
        value();
        frames_.push_back({false, 0, {}});
        return true;
    }
    // The innermost object frame's step becomes this key, and the deeper path is checked at the
    // key itself.
    bool key(string_t& k) override {
        frames_.back().step = {k, 0, false};
        note();
        return true;
    }
    bool end_object() override {
        frames_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        value();
        frames_.push_back({true, 0, {}});
        return true;
    }
    bool end_array() override {
        frames_.pop_back();
        return true;
    }
    // Returning false stops the parse; line_of_path then returns the line found so far.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    struct Frame {
        bool array;
        size_t next;
        PathStep step;
    };
    // An array element starts: its first character has just been read.
    bool value() {
        if (!frames_.empty() && frames_.back().array) {
            // The post-increment numbers the elements 0, 1, 2 and so on, in order.
            frames_.back().step = {{}, frames_.back().next++, true};
            note();
        }
        return true;
    }
    void note() {
        // depth_ only grows, so the result is the first occurrence of the deepest prefix matched.
        // For target timeline[2].duration_s, the key "timeline", element 2 and then the key
        // "duration_s" each raise depth_ in turn, and each moves the line forward.
        if (frames_.size() > depth_ && matches()) {
            depth_ = frames_.size();
            line_ = 1 + *newlines_;
        }
    }
    bool matches() const {
        // A frame deeper than the target cannot match; otherwise every frame's current step must
        // equal the target's step at the same depth.
        if (frames_.size() > target_.size()) return false;
        for (size_t i = 0; i < frames_.size(); ++i) {
            const PathStep& a = frames_[i].step;
            const PathStep& b = target_[i];
            if (a.is_index != b.is_index || a.index != b.index || a.key != b.key) return false;
        }
        return true;
    }

    const JsonPath& target_;
    const size_t* newlines_;
    std::vector<Frame> frames_;
    size_t depth_ = 0;
    size_t line_ = 1;
};

// Iterates over the text, counting the newlines it has passed.
struct CountingIterator {
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;
    const char* p = nullptr;
    size_t* newlines = nullptr;
    reference operator*() const { return *p; }
    CountingIterator& operator++() {
        // The counter is shared with the locator, so when a callback fires it holds the newlines
        // consumed so far.
        if (*p == '\n') ++*newlines;
        ++p;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    // Only positions are compared; both ends point at the same counter.
    bool operator==(const CountingIterator& o) const { return p == o.p; }
};

std::string syntax_message(const json::parse_error& e, std::string_view text) {
    std::string what = e.what();
    const std::string marker = "parse error at ";
    // The library's message after this marker already reads "line L, column C: ...". Without the
    // marker, the whole message is placed at the line of the error's byte.
    if (const size_t at = what.find(marker); at != std::string::npos)
        return what.substr(at + marker.size());
    return place(line_of(text, e.byte), "", what);
}

// The parser refuses a number too large for a double without giving its place: find it.
std::string number_range_message(const json::out_of_range& e, std::string_view text) {
    const std::string what = e.what();
    const size_t open = what.find('\'');
    const size_t close = open == std::string::npos ? open : what.find('\'', open + 1);
    if (close == std::string::npos) return place(1, "", "a number is out of range");
    const std::string literal = what.substr(open + 1, close - open - 1);
    const size_t at = literal.empty() ? std::string_view::npos : text.find(literal);
    return place(line_of(text, at == std::string_view::npos ? 0 : at), "",
                 "number " + literal + " is out of range");
}

}  // namespace

JsonPath child(const JsonPath& p, std::string_view key) {
    // Copies the path and appends a key step.
    JsonPath out = p;
    out.push_back({std::string(key), 0, false});
    return out;
}

JsonPath child(const JsonPath& p, size_t index) {
    JsonPath out = p;
    out.push_back({{}, index, true});
    return out;
}

std::string path_text(const JsonPath& p) {
    // Keys are joined by dots and indices are bracketed with no dot, so the steps timeline, 2,
    // duration_s print as "timeline[2].duration_s".
    std::string out;
    for (const PathStep& s : p) {
        if (s.is_index) {
            out += "[" + std::to_string(s.index) + "]";
        } else {
            if (!out.empty()) out += ".";
            out += s.key;
        }
    }
    return out;
}

size_t line_of_path(std::string_view text, const JsonPath& path) {
    size_t newlines = 0;
    KeyLocator locator(path, &newlines);
    CountingIterator first{text.data(), &newlines};
    CountingIterator last{text.data() + text.size(), &newlines};
    // Any library exception ends the search with the deepest line found before it.
    try {
        json::sax_parse(first, last, &locator);
    } catch (const json::exception&) {
    }
    return locator.line();
}

Result<json> parse_json(std::string_view text) {
    size_t deep_at = 0;
    // The depth check runs before json::parse, so text nested too deeply is refused without being
    // parsed.
    if (too_deep(text, deep_at))
        return Error{place(line_of(text, deep_at), "", "nested too deeply")};
    try {
        return json::parse(text);
    } catch (const json::parse_error& e) {
        return Error{syntax_message(e, text)};
    } catch (const json::out_of_range& e) {
        return Error{number_range_message(e, text)};
    } catch (const json::exception& e) {
        return Error{place(1, "", e.what())};
    }
}

}  // namespace qelvo::scenario
