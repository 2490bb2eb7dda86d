#pragma once

#include <exception>
#include <mutex>
#include <string>

namespace util {

// The program's own base exception: a fixed English message, returned by what().
class exception : public std::exception {
public:
    explicit exception(std::string message) : m_message(std::move(message)) {}
    ~exception() override = default;

    const char* what() const noexcept override { return m_message.c_str(); }
    const std::string& message() const noexcept { return m_message; }

private:
    std::string m_message;
};

// An exception whose text is "<prefix> <message>"; the prefix names the component that failed.
class prefixed_exception : public exception {
public:
    using exception::exception;
    prefixed_exception(const prefixed_exception& other) : exception(other) {}
    prefixed_exception& operator=(const prefixed_exception&) = delete;

    virtual const char* prefix() const noexcept = 0;

    // Composed on first use (the prefix is virtual, so not in the constructor); safe to call from
    // several threads on the same object, as happens with a shared exception_ptr.
    const char* what() const noexcept override;

private:
    mutable std::once_flag m_once;
    mutable std::string m_what;
};

} // namespace util
