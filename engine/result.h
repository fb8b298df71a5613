// Error and Result<T>: how the engine and the tools say that something failed.
//
// An Error is one line saying what failed (no program name, no newline), and where a binder
// call reports it, the exception code it is reported with (EX_ILLEGAL_ARGUMENT, ...; 0 where no
// binder call applies). A Result<T> holds either a T or an Error. Reading the side a Result does
// not hold is a programming error and aborts. Plain values: any thread, no locking.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace qelvo {

struct Error {
    std::string message;
    int32_t exception_code = 0;

    // The same error, its message led by `what` and ": " (what it was doing, or where).
    Error prefixed(std::string_view what) const& {
        return {std::string(what) + ": " + message, exception_code};
    }
};

template <typename T>
class [[nodiscard]] Result {
  public:
    template <typename U = T,
              typename = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                          !std::is_same_v<std::decay_t<U>, Result> &&
                                          !std::is_same_v<std::decay_t<U>, Error>>>
    Result(U&& value) : held_(std::in_place_index<0>, std::forward<U>(value)) {}
    Result(Error error) : held_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return held_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return *checked(std::get_if<0>(&held_)); }
    const T& value() const& { return *checked(std::get_if<0>(&held_)); }
    T&& value() && { return std::move(*checked(std::get_if<0>(&held_))); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return *checked(std::get_if<1>(&held_)); }
    Error& error() { return *checked(std::get_if<1>(&held_)); }

  private:
    template <typename P>
    static P* checked(P* p) {
        if (p == nullptr) std::abort();
        return p;
    }
    std::variant<T, Error> held_;
};

// Nothing to give back: ok, or an Error.
template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const {
        if (!failed_) std::abort();
        return error_;
    }

  private:
    Error error_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace qelvo
