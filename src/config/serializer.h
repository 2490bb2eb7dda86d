#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "util/exception.h"

// Turns a document value into its text and back. Serializers live in shared pointers created as
// their concrete type.
template <typename T>
class BaseSerializer {
public:
    virtual ~BaseSerializer() = default;

    virtual std::string serialize(const T& value) const = 0;
    // Replaces `out` by the value that the whole of `text` describes; throws and leaves `out` alone
    // when the text is not a valid document.
    virtual void deserialize(std::string_view text, T& out) const = 0;
};

template <typename T, typename Json>
class JsonSerializer : public BaseSerializer<T> {
public:
    explicit JsonSerializer(std::int32_t indent_ = 2) : indent(indent_) {}

    // Blanks per nesting level when writing.
    std::int32_t indent;
};

// A versioned JSON document: written in the writer's key order, read through Config::to_latest.
template <typename T>
class JsonVersionedConfigSerializer : public JsonSerializer<T, nlohmann::ordered_json> {
public:
    using JsonSerializer<T, nlohmann::ordered_json>::JsonSerializer;

    // Throws nlohmann's type error 316 for a text member that is not valid UTF-8.
    std::string serialize(const T& value) const override {
        nlohmann::ordered_json json;
        to_json(json, value);
        return json.dump(this->indent, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    }

    // The JSON library takes a NUL byte between values for the end of the input, so a document
    // followed by a NUL and anything at all would read as valid and lose that rest at the next save.
    // A raw NUL never belongs in a JSON text; inside a string the library reports it itself.
    void deserialize(std::string_view text, T& out) const override {
        const auto json = nlohmann::json::parse(text.begin(), text.end());
        if (text.find('\0') != std::string_view::npos) {
            throw util::exception("the document holds a NUL byte");
        }
        out = Config::to_latest<T>(json);
    }
};
