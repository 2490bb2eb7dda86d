#pragma once

#include <functional>
#include <string>

namespace test {

// The message of the exception of type E that `call` throws, or "(no exception)" when it returns.
// Exceptions of other types pass through and fail the test.
template <typename E = std::exception>
std::string failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const E& e) {
        return e.what();
    }
    return "(no exception)";
}

} // namespace test
