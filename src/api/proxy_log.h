#pragma once

#include <string>

#include "quorl/log.h"

namespace api {

// The content-proxy library's lines in the program's log, each after "Proxy: ": its INFO to FATAL as
// INFO to FATAL; DEBUG and any other level are dropped. Any thread.
void proxy_log_handler(quorl::LogLevel level, const std::string& text);

// Routes the library's lines into the program's log, the client's from INFO and the websocket
// transport's from ERROR on. Process-wide: whoever builds a content-proxy client for the program
// calls it.
void use_proxy_log();

} // namespace api
