#include "api/response_parser.h"

#include "api/error.h"

namespace api {

JsonResponseParser::JsonResponseParser(std::string content_type) : m_content_type(std::move(content_type)) {}

nlohmann::json JsonResponseParser::parse(const httplib::Response& response) const {
    // httplib's header map compares keys without regard to case; the first entry counts.
    const auto [first, last] = response.headers.equal_range("Content-Type");
    if (first == last) {
        throw Error("Response does not have a content type");
    }
    const std::string& value = first->second;
    if (value.compare(0, m_content_type.size(), m_content_type) != 0) {
        throw Error("Unexpected content type: Got " + value + ", expected " + m_content_type);
    }
    return nlohmann::json::parse(response.body, nullptr, true, false);
}

} // namespace api
