#pragma once

#include <locale.h>

namespace presence {

// Makes the calling thread count multibyte characters as UTF-8 for as long as it lives. Discord
// measures its limits in characters; a process that runs under a non-UTF-8 locale (the C locale
// of a bare Linux session, for one) would count bytes instead. When the thread's locale already
// uses UTF-8 nothing changes; otherwise "C.UTF-8" is used for this thread only. Where the system
// has no such locale, counting falls back to the current locale and a warning is logged once.
class Utf8LocaleScope {
public:
    Utf8LocaleScope() noexcept;
    ~Utf8LocaleScope();
    Utf8LocaleScope(const Utf8LocaleScope&) = delete;
    Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;

private:
    locale_t m_previous = nullptr;
};

// Whether the calling thread's current locale encodes characters as UTF-8.
bool thread_locale_is_utf8() noexcept;

} // namespace presence
