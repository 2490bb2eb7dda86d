/*
 * Defines the process-wide Qt message handler and the UTF-8 locale switch; the two functions share
 * no state.
 */
#include "app/process_setup.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "util/logging.h"

void qt_message_handler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    // The message is converted to the local 8-bit encoding before it is streamed to the log.
    const QByteArray text = message.toLocal8Bit();
    switch (type) {
    case QtDebugMsg:
    case QtInfoMsg:
        return;
    case QtWarningMsg:
        logging::warning() << "qt: " << text.constData();
        return;
    // QtSystemMsg is an alias of QtCriticalMsg, so system messages are also logged as errors.
    case QtCriticalMsg:
        logging::error() << "qt: " << text.constData();
        return;
    case QtFatalMsg:
        logging::error() << "qt: aborting: " << text.constData();
        std::abort();
    }
}

const char* set_utf8_locale(int category, const char* locale) {
    if (locale == nullptr || *locale == '\0') {
        throw std::runtime_error("the locale may not be empty");
    }
    std::string text(locale);
    std::string lower = text;
    // Each char is passed to tolower as unsigned char, which keeps bytes above 127 out of
    // undefined behaviour.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // The match ignores case but looks only for the hyphenated spelling. For example, "en_US.utf8"
    // has no "utf-8", so the codeset after the period is erased and ".UTF-8" appended, giving
    // "en_US.UTF-8".
    if (lower.find("utf-8") == std::string::npos) {
        if (const auto period = text.find('.'); period != std::string::npos) {
            // A name with two periods, such as "a.b.c", is refused rather than guessing which part
            // is the codeset.
            if (text.find('.', period + 1) != std::string::npos) {
                throw std::runtime_error("the locale contains more than one period: " + text);
            }
            text.erase(period);
        }
        text += ".UTF-8";
    }
    // A refused switch is a failure, whichever way the name was made.
    const char* accepted = std::setlocale(category, text.c_str());
    if (accepted == nullptr) {
        throw std::runtime_error(text + " does not seem to be a valid locale");
    }
    return accepted;
}
