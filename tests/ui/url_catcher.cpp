/*
 * Registers the object as the desktop URL handler for each listed scheme and unregisters them on
 * destruction. open records every address, then calls on_open if set.
 */
#include "url_catcher.h"

#include <QDesktopServices>

namespace test {

namespace {
const char* const schemes[] = {"http", "https", "file", "mailto", "javascript", "ftp"};
}

UrlCatcher::UrlCatcher() {
    for (const char* scheme : schemes) {
        QDesktopServices::setUrlHandler(scheme, this, "open");
    }
}

UrlCatcher::~UrlCatcher() {
    for (const char* scheme : schemes) {
        QDesktopServices::unsetUrlHandler(scheme);
    }
}

void UrlCatcher::open(const QUrl& url) {
    m_urls.push_back(url.toString());
    if (on_open) {
        on_open(url);
    }
}

} // namespace test
