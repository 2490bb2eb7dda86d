#pragma once

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

// Hashing helpers for containers keyed by what a pointer points to, and by pairs. They live with the
// pipeline, their only user so far; they depend on nothing but the standard library.
namespace util {

// Hashes the pointed-to value with its std::hash; a null pointer hashes to 0.
struct PtrValueHash {
    template <typename P>
    std::size_t operator()(const P& pointer) const {
        using T = std::remove_cvref_t<decltype(*pointer)>;
        return pointer ? std::hash<T>{}(*pointer) : 0;
    }
};

// Compares the pointed-to values; a null pointer equals only another null pointer.
struct PtrValueEqual {
    template <typename P>
    bool operator()(const P& a, const P& b) const {
        if (!a || !b) {
            return !a && !b;
        }
        return *a == *b;
    }
};

template <typename FirstHash, typename SecondHash>
struct PairHash {
    template <typename A, typename B>
    std::size_t operator()(const std::pair<A, B>& pair) const {
        std::size_t seed = FirstHash{}(pair.first);
        seed ^= SecondHash{}(pair.second) + 0x9e3779b9 + (seed << 6) + (seed >> 2);
        return seed;
    }
};

template <typename FirstEqual, typename SecondEqual>
struct PairEqual {
    template <typename A, typename B>
    bool operator()(const std::pair<A, B>& a, const std::pair<A, B>& b) const {
        return FirstEqual{}(a.first, b.first) && SecondEqual{}(a.second, b.second);
    }
};

} // namespace util
