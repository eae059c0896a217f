#pragma once

// The one shape a failure takes across a module's boundary: a value, or the
// text of why there is none. Result<> carries no value: done, or why not.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace ypk {

template <typename T = std::monostate> class [[nodiscard]] Result {
public:
    // A value converts, so that a function returns it as it is.
    Result(T value) : m_value(std::move(value)) {}
    static Result failure(std::string why) {
        Result result;
        result.m_error = std::move(why);
        return result;
    }

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    const T& value() const& { return *m_value; }
    T&& value() && { return std::move(*m_value); }
    const T* operator->() const { return &*m_value; }
    const T& operator*() const { return *m_value; }
    // Why there is no value; empty when there is one.
    const std::string& error() const { return m_error; }

private:
    Result() = default;
    std::optional<T> m_value;
    std::string m_error;
};

// Done, without a value.
inline Result<> done() {
    return Result<>(std::monostate{});
}

// A failure with its reason, for any Result.
struct Failure {
    std::string why;
    template <typename T> operator Result<T>() const { return Result<T>::failure(why); }
};
inline Failure failure(std::string why) {
    return {std::move(why)};
}

} // namespace ypk
