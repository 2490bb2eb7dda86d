/*
 * Checks util::exception, whose what() returns its message, and util::prefixed_exception, whose
 * what() joins a subclass's prefix() and the message with one space. ServiceError is the smallest
 * such subclass, inheriting the constructors.
 */
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/exception.h"

namespace {

class ServiceError : public util::prefixed_exception {
public:
    using prefixed_exception::prefixed_exception;
    const char* prefix() const noexcept override { return "Service error:"; }
};

TEST(Exception, MessageAndPrefixedText) {
    const util::exception plain("missing configuration value");
    EXPECT_STREQ(plain.what(), "missing configuration value");
    const util::exception copy = plain;
    EXPECT_STREQ(copy.what(), "missing configuration value");

    const ServiceError first("x");
    const ServiceError second("no tracks");
    EXPECT_STREQ(first.what(), "Service error: x");
    // Two instances of the same subclass must not share text.
    EXPECT_STREQ(second.what(), "Service error: no tracks") << "each exception reports its own message";
    const ServiceError copied = second;
    EXPECT_STREQ(copied.what(), "Service error: no tracks");
    // Through a base reference the prefixed text still comes out, since what() is virtual.
    const util::exception& as_base = first;
    EXPECT_STREQ(as_base.what(), "Service error: x");
}

TEST(Exception, PrefixedTextMayBeReadFromSeveralThreadsAtOnce) {
    // As with an exception_ptr handed to several waiting callers.
    const std::exception_ptr shared = std::make_exception_ptr(ServiceError("lookup failed"));
    std::vector<std::string> seen(8);
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        readers.emplace_back([&, i] {
            try {
                std::rethrow_exception(shared);
            } catch (const std::exception& e) {
                seen[i] = e.what();
            }
        });
    }
    for (auto& reader : readers) {
        reader.join();
    }
    for (const auto& text : seen) {
        EXPECT_EQ(text, "Service error: lookup failed");
    }
}

} // namespace
