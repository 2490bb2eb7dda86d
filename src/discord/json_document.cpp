/*
 * Parses one received message into a document backed by its own fixed buffers, and reads typed
 * members without ever failing: bad input gives an empty object, null or zero.
 */
#include "discord/json_document.h"

namespace discord {

JsonDocument::JsonDocument()
    : detail::JsonDocumentBase(rapidjson::kObjectType, &pool_allocator, parse_stack_size, &stack_allocator) {}

void JsonDocument::parse_in_place(char* text) {
    // Iterative: a recursive parse needs stack for every level of nesting, and a frame of 64 KiB of
    // "[" would overflow the reading thread's stack.
    ParseInsitu<rapidjson::kParseIterativeFlag>(text);
    // On a parse error the document becomes an empty object, so every get_* lookup on it then
    // returns null or zero.
    if (HasParseError()) {
        SetObject();
    }
}

const char* get_string(const JsonValue& object, const char* name) noexcept {
    if (!object.IsObject()) {
        return nullptr;
    }
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd() || !member->value.IsString()) {
        return nullptr;
    }
    return member->value.GetString();
}

int get_int(const JsonValue& object, const char* name) noexcept {
    if (!object.IsObject()) {
        return 0;
    }
    const auto member = object.FindMember(name);
    // IsInt is false for a fraction or an out-of-range number, such as 3.0 or 4294967296, so these
    // read as 0.
    if (member == object.MemberEnd() || !member->value.IsInt()) {
        return 0;
    }
    return member->value.GetInt();
}

const JsonValue* get_object(const JsonValue& object, const char* name) noexcept {
    if (!object.IsObject()) {
        return nullptr;
    }
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd() || !member->value.IsObject()) {
        return nullptr;
    }
    return &member->value;
}

} // namespace discord
