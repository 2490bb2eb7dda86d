/*
 * Lets through only http and https addresses that have a host before handing them to the desktop's
 * URL handler; the string overload parses leniently and then runs the same check.
 */
#include "ui/web_link.h"

#include <QDesktopServices>

#include "util/logging.h"

namespace ui {

bool is_web_link(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

bool open_web_link(const QUrl& url) {
    if (!is_web_link(url)) {
        logging::warning() << "Not opening a link that is not a web address: "
                           << url.toString(QUrl::FullyEncoded).left(200).toStdString();
        return false;
    }
    QDesktopServices::openUrl(url);
    return true;
}

bool open_web_link(const QString& url) {
    return open_web_link(QUrl(url, QUrl::TolerantMode));
}

} // namespace ui
