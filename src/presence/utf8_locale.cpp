/*
 * Switches a thread to a UTF-8 character locale for the life of a scope. The C.UTF-8 locale is
 * built once per process, and the thread's previous locale is restored afterwards.
 */
#include "presence/utf8_locale.h"

#include <cstring>

#include <langinfo.h>
#include <strings.h>

#include "util/logging.h"

namespace presence {
namespace {

locale_t utf8_locale() noexcept {
    // Built once, even when several threads call at the same time. A null result is kept, so the
    // warning is logged only once.
    static const locale_t locale = [] {
        locale_t created = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (created == static_cast<locale_t>(nullptr)) {
            logging::warning() << "Discord: No UTF-8 locale available, texts are measured in bytes";
        }
        return created;
    }();
    return locale;
}

} // namespace

bool thread_locale_is_utf8() noexcept {
    const char* codeset = ::nl_langinfo(CODESET);
    return codeset != nullptr && (::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "UTF8") == 0);
}

Utf8LocaleScope::Utf8LocaleScope() noexcept {
    if (thread_locale_is_utf8()) {
        return;
    }
    if (const locale_t locale = utf8_locale(); locale != static_cast<locale_t>(nullptr)) {
        // uselocale returns the thread's locale from before the switch, and the destructor
        // restores it.
        m_previous = ::uselocale(locale);
    }
}

Utf8LocaleScope::~Utf8LocaleScope() {
    if (m_previous != static_cast<locale_t>(nullptr)) {
        ::uselocale(m_previous);
    }
}

} // namespace presence
