#pragma once

#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace api {

// Turns a successful answer into a value of type T after checking that it is of the expected type.
template <typename T>
class ResponseParser {
public:
    using value_type = T;

    virtual ~ResponseParser() = default;

    virtual T parse(const httplib::Response& response) const = 0;
    // The media type that answers must have; sent as "Accept".
    virtual std::string content_type() const = 0;

protected:
    ResponseParser() = default;
    ResponseParser(const ResponseParser&) = default;
    ResponseParser& operator=(const ResponseParser&) = default;
};

// JSON answers. Throws api::Error "Response does not have a content type" and "Unexpected content
// type: Got <value>, expected <type>" (the value must begin with the expected type, so a charset
// parameter passes), and the JSON library's parse error for a body that is no JSON.
class JsonResponseParser final : public ResponseParser<nlohmann::json> {
public:
    explicit JsonResponseParser(std::string content_type = "application/json");

    nlohmann::json parse(const httplib::Response& response) const override;
    std::string content_type() const override { return m_content_type; }

private:
    std::string m_content_type;
};

} // namespace api
