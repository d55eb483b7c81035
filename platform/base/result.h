/*
 * Defines Result, which holds a value or an Error and uses std::expected's member names, plus
 * Unexpected and fail() for building failures. A Result converts implicitly from a value or from
 * an Unexpected, so a function can return either directly. Reading the wrong side aborts with a
 * line on standard error. Result<void>, named Status, keeps only an error and a flag.
 */
#pragma once

// A small stand-in for std::expected (which g++ 12 offers only under C++23):
// the same member names, so code can move over by changing one include.
//
//   Result<int> parse(std::string_view);
//   auto r = parse("12");
//   if (!r) return Error{r.error()};
//   use(*r);

#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kivo {

// The failure side of a Result: a human-readable text.
struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
};

template <typename E>
class Unexpected {
public:
    explicit Unexpected(E error) : m_error(std::move(error)) {}
    const E& error() const& { return m_error; }
    E&& error() && { return std::move(m_error); }

private:
    E m_error;
};

// Wraps a text in an Error; the Unexpected<Error> converts into any Result whose E is Error.
inline Unexpected<Error> fail(std::string message) {
    return Unexpected<Error>(Error{std::move(message)});
}

template <typename T, typename E = Error>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    // This constructor is enabled only when T can be built from U, so for example an int
    // expression converts implicitly into Result<int>.
    template <typename U = T, typename = std::enable_if_t<std::is_constructible_v<T, U&&>>>
    Result(U&& value) : m_state(std::in_place_index<0>, std::forward<U>(value)) {}
    // Converts G to E. Storing at index 1 keeps a failure distinct even when T and E are the same
    // type.
    template <typename G>
    Result(Unexpected<G> failure) : m_state(std::in_place_index<1>, std::move(failure).error()) {}

    bool has_value() const { return m_state.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & {
        check_value();
        return std::get<0>(m_state);
    }
    const T& value() const& {
        check_value();
        return std::get<0>(m_state);
    }
    T&& value() && {
        check_value();
        // std::get on the moved variant yields T&&, so move-only values can be taken out.
        return std::get<0>(std::move(m_state));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const E& error() const& {
        check_error();
        return std::get<1>(m_state);
    }
    E&& error() && {
        check_error();
        return std::get<1>(std::move(m_state));
    }

    // On failure this builds T from the fallback; otherwise it returns a copy of the stored value.
    template <typename U>
    T value_or(U&& fallback) const& {
        return has_value() ? std::get<0>(m_state) : T(std::forward<U>(fallback));
    }

    // Two Results are equal when both hold the same side with equal contents, as std::variant
    // compares.
    bool operator==(const Result&) const = default;

private:
    void check_value() const {
        if (!has_value()) {
            std::fputs("kivo: value() of a failed Result\n", stderr);
            std::abort();
        }
    }
    void check_error() const {
        if (has_value()) {
            std::fputs("kivo: error() of a successful Result\n", stderr);
            std::abort();
        }
    }

    std::variant<T, E> m_state;
};

// Result<void>: success carries nothing.
template <typename E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    template <typename G>
    Result(Unexpected<G> failure) : m_error(std::move(failure).error()), m_failed(true) {}

    bool has_value() const { return !m_failed; }
    explicit operator bool() const { return has_value(); }
    void value() const {
        if (m_failed) {
            std::fputs("kivo: value() of a failed Result\n", stderr);
            std::abort();
        }
    }
    // Unlike the general form, this does not check the flag: on success it returns the
    // default-constructed E.
    const E& error() const& { return m_error; }

    bool operator==(const Result&) const = default;

private:
    E m_error{};
    bool m_failed = false;
};

using Status = Result<void>;

}  // namespace kivo
