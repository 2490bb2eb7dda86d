#pragma once

#include <QString>
#include <QtGlobal>

// What the application object sets up for the whole process: Qt's own messages in the program's log,
// and a UTF-8 locale.

// Qt's debug and info messages are dropped; warnings and errors are logged with the prefix "qt: "; a
// fatal message is logged, then the process aborts. Any thread.
void qt_message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Switches `category` to the UTF-8 variant of `locale` ("en_US" becomes "en_US.UTF-8"; a codeset after
// a period is replaced; a locale that names UTF-8 already is used as it is) and returns the name that
// setlocale accepted, never null. Throws std::runtime_error "the locale may not be empty", "the locale
// contains more than one period: <locale>" or "<locale> does not seem to be a valid locale".
const char* set_utf8_locale(int category, const char* locale);
