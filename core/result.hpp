/*
 * Carries either a result or an error in one return value, and the caller must test for success
 * before reading either. A function returns a plain value when it succeeds and fail(...) when it
 * does not; the Unexpected made there converts into whichever Expected the return type names. The
 * void form keeps a flag beside the error, since it has no value to store.
 */
#pragma once
// A value or an error: what every fallible core operation returns.

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace core {

template <class E>
struct Unexpected {
    E error;
};

/// Wraps an error so that it converts into any `Expected` with that error type.
template <class E>
Unexpected<std::decay_t<E>> fail(E&& error) {
    // The decayed type is stored by value, so a string literal travels as a const char*.
    return {std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Expected {
public:
    // Choosing the alternative by index keeps value and error apart even when both have one type,
    // as in base64_decode's Expected<std::string, std::string>.
    Expected(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    template <class G>
    Expected(Unexpected<G> u) : data_(std::in_place_index<1>, E(std::move(u.error))) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(data_); }
    const T& value() const& { assert(ok()); return std::get<0>(data_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(data_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { assert(!ok()); return std::get<1>(data_); }
    const E& error() const& { assert(!ok()); return std::get<1>(data_); }
    E&& error() && { assert(!ok()); return std::get<1>(std::move(data_)); }

private:
    std::variant<T, E> data_;
};

/// Success without a value.
struct Done {};

template <class E>
class [[nodiscard]] Expected<void, E> {
public:
    // `return {};` lands here and means success.
    Expected() = default;
    Expected(Done) {}
    template <class G>
    Expected(Unexpected<G> u) : error_(E(std::move(u.error))), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const E& error() const& { assert(failed_); return error_; }
    E&& error() && { assert(failed_); return std::move(error_); }

private:
    // Exists on success too, so E must be default-constructible.
    E error_{};
    bool failed_ = false;
};

}  // namespace core
