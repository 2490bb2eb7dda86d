#pragma once

#include <cmath>
#include <compare>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// The property-list values that notifications, now-playing information and other system answers carry:
// texts, numbers, booleans, dates, bytes, and nested dictionaries and arrays. Values are immutable once
// built and cheap to copy (bytes and nested containers are shared), so they can cross threads freely.
//
// Everything here is defined in the header: the now-playing framework stand-in, which is loaded at run
// time, uses these types without linking the platform library.
namespace platform {

class Value;
class Dictionary;
using Array = std::vector<Value>;
using Bytes = std::vector<std::uint8_t>;

// An instant as the system's date objects hold it: seconds since 1970-01-01T00:00:00Z.
struct Date {
    double seconds_since_1970 = 0;

    friend bool operator==(const Date&, const Date&) = default;
};

class Value {
public:
    enum class Kind { Text, Integer, Real, Boolean, Date, Data, Dictionary, List };

    Value(std::string text) : m_storage(std::move(text)) {}
    Value(std::string_view text) : m_storage(std::string(text)) {}
    Value(const char* text) : m_storage(std::string(text)) {}
    Value(bool flag) : m_storage(flag) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) Value(T number) : m_storage(static_cast<std::int64_t>(number)) {}
    Value(double number) : m_storage(number) {}
    Value(Date date) : m_storage(date) {}
    Value(Bytes bytes) : m_storage(std::make_shared<const Bytes>(std::move(bytes))) {}
    Value(Dictionary dictionary);
    Value(Array array) : m_storage(std::make_shared<const Array>(std::move(array))) {}

    Kind kind() const { return static_cast<Kind>(m_storage.index()); }

    // The text, when this is a text.
    const std::string* text() const { return std::get_if<std::string>(&m_storage); }

    // Numbers answer as integers and as reals, whatever they were built from; booleans are the numbers
    // 1 and 0. A real read as an integer is truncated toward zero and clamped to the 64-bit range (NaN
    // gives 0). Anything else answers nothing.
    std::optional<std::int64_t> integer() const {
        if (const auto* number = std::get_if<std::int64_t>(&m_storage)) {
            return *number;
        }
        if (const auto* real = std::get_if<double>(&m_storage)) {
            return clamp_to_integer(*real);
        }
        if (const auto* flag = std::get_if<bool>(&m_storage)) {
            return *flag ? 1 : 0;
        }
        return std::nullopt;
    }
    std::optional<double> real() const {
        if (const auto* number = std::get_if<std::int64_t>(&m_storage)) {
            return static_cast<double>(*number);
        }
        if (const auto* real = std::get_if<double>(&m_storage)) {
            return *real;
        }
        if (const auto* flag = std::get_if<bool>(&m_storage)) {
            return *flag ? 1.0 : 0.0;
        }
        return std::nullopt;
    }
    // Non-zero numbers are true.
    std::optional<bool> boolean() const {
        if (const auto* flag = std::get_if<bool>(&m_storage)) {
            return *flag;
        }
        if (auto number = real()) {
            return *number != 0;
        }
        return std::nullopt;
    }

    std::optional<Date> date() const {
        if (const auto* date = std::get_if<Date>(&m_storage)) {
            return *date;
        }
        return std::nullopt;
    }
    const Bytes* bytes() const {
        const auto* shared = std::get_if<std::shared_ptr<const Bytes>>(&m_storage);
        return shared != nullptr ? shared->get() : nullptr;
    }
    const Dictionary* dictionary() const {
        const auto* shared = std::get_if<std::shared_ptr<const Dictionary>>(&m_storage);
        return shared != nullptr ? shared->get() : nullptr;
    }
    const Array* array() const {
        const auto* shared = std::get_if<std::shared_ptr<const Array>>(&m_storage);
        return shared != nullptr ? shared->get() : nullptr;
    }

    // Deep equality; an integer and a real of the same value are not equal (they are different kinds).
    friend bool operator==(const Value& a, const Value& b);

private:
    static std::int64_t clamp_to_integer(double real) {
        if (std::isnan(real)) {
            return 0;
        }
        constexpr double upper = 9223372036854775807.0; // rounds to 2^63
        if (real >= upper) {
            return std::numeric_limits<std::int64_t>::max();
        }
        if (real <= -upper) {
            return std::numeric_limits<std::int64_t>::min();
        }
        return static_cast<std::int64_t>(real);
    }

    // The order of the alternatives is the order of Kind.
    std::variant<std::string, std::int64_t, double, bool, Date, std::shared_ptr<const Bytes>,
                 std::shared_ptr<const Dictionary>, std::shared_ptr<const Array>>
        m_storage;
};

// Text keys to values, ordered by key.
class Dictionary {
public:
    using Entries = std::map<std::string, Value, std::less<>>;

    Dictionary() = default;
    Dictionary(std::initializer_list<std::pair<const std::string, Value>> entries) : m_entries(entries) {}

    const Value* find(std::string_view key) const {
        auto it = m_entries.find(key);
        return it == m_entries.end() ? nullptr : &it->second;
    }
    bool contains(std::string_view key) const { return m_entries.find(key) != m_entries.end(); }
    void set(std::string key, Value value) { m_entries.insert_or_assign(std::move(key), std::move(value)); }
    bool erase(std::string_view key) {
        auto it = m_entries.find(key);
        if (it == m_entries.end()) {
            return false;
        }
        m_entries.erase(it);
        return true;
    }

    // Shortcuts for the common reads; each answers nothing when the key is absent or holds another kind.
    const std::string* text(std::string_view key) const {
        const Value* value = find(key);
        return value != nullptr ? value->text() : nullptr;
    }
    std::optional<std::int64_t> integer(std::string_view key) const {
        const Value* value = find(key);
        return value != nullptr ? value->integer() : std::nullopt;
    }
    std::optional<double> real(std::string_view key) const {
        const Value* value = find(key);
        return value != nullptr ? value->real() : std::nullopt;
    }

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    Entries::const_iterator begin() const { return m_entries.begin(); }
    Entries::const_iterator end() const { return m_entries.end(); }

    friend bool operator==(const Dictionary&, const Dictionary&) = default;

private:
    Entries m_entries;
};

inline Value::Value(Dictionary dictionary)
    : m_storage(std::make_shared<const Dictionary>(std::move(dictionary))) {}

inline bool operator==(const Value& a, const Value& b) {
    if (a.kind() != b.kind()) {
        return false;
    }
    switch (a.kind()) {
    case Value::Kind::Data:
        return *a.bytes() == *b.bytes();
    case Value::Kind::Dictionary:
        return *a.dictionary() == *b.dictionary();
    case Value::Kind::List:
        return *a.array() == *b.array();
    default:
        return a.m_storage == b.m_storage;
    }
}

} // namespace platform
