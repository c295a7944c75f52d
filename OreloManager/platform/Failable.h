#pragma once

#include <QString>

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

// The result of a pipeline step whose caller words the failure itself (in errorMessage or a
// report line): the value, or the reason there is none. Steps whose failure is already in the
// run's log return a plain optional instead. Failable<> is a step with no value of its own.
template <class T = void>
class [[nodiscard]] Failable {
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    Failable(Value value)
        : m_value(std::move(value))
    {
    }
    [[nodiscard]] static Failable done()
        requires std::is_void_v<T>
    {
        return Failable(std::monostate{});
    }
    [[nodiscard]] static Failable failed(QString reason)
    {
        Failable out;
        out.m_reason = std::move(reason);
        return out;
    }

    explicit operator bool() const { return m_value.has_value(); }
    [[nodiscard]] const Value& operator*() const { return *m_value; }
    [[nodiscard]] Value& operator*() { return *m_value; }
    [[nodiscard]] const Value* operator->() const { return &*m_value; }
    // Empty when it did not fail, and when it failed for no reason anyone gave.
    [[nodiscard]] const QString& reason() const { return m_reason; }

private:
    Failable() = default;
    std::optional<Value> m_value;
    QString m_reason;
};
