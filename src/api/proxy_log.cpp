/*
 * Bridges the content-proxy library's logging into the program's log: use_proxy_log installs
 * proxy_log_handler as the library's sink and sets the client and websocket thresholds, after
 * which each line the library passes on goes through the handler's level switch.
 */
#include "api/proxy_log.h"

#include "util/logging.h"

namespace api {

void proxy_log_handler(quorl::LogLevel level, const std::string& text) {
    switch (level) {
    case quorl::LogLevel::INFO:
        logging::info() << "Proxy: " << text;
        break;
    case quorl::LogLevel::WARN:
        logging::warning() << "Proxy: " << text;
        break;
    case quorl::LogLevel::ERROR:
        logging::error() << "Proxy: " << text;
        break;
    case quorl::LogLevel::FATAL:
        logging::fatal() << "Proxy: " << text;
        break;
    default:
        break;
    }
}

void use_proxy_log() {
    quorl::log_handler(proxy_log_handler);
    quorl::client_log_level(quorl::LogLevel::INFO);
    quorl::websocket_log_level(quorl::LogLevel::ERROR);
}

} // namespace api
