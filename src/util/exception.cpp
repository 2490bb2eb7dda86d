/*
 * Builds "<prefix> <message>" once per object; if building it throws, the bare message is returned
 * instead.
 */
#include "util/exception.h"

namespace util {

const char* prefixed_exception::what() const noexcept {
    try {
        std::call_once(m_once, [this] { m_what = std::string(prefix()) + " " + message(); });
        return m_what.c_str();
    } catch (...) {
        return message().c_str();
    }
}

} // namespace util
