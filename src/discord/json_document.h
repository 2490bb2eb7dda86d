#pragma once

#include <cstddef>
#include <cstdint>

#include <rapidjson/allocators.h>
#include <rapidjson/document.h>

namespace discord {

namespace detail {

// Memory for one parsed message: members are placed in the fixed pool first and only spill to
// the heap for unusually large messages. A base class, so that it exists before the document
// that uses it.
struct JsonDocumentStorage {
    static constexpr std::size_t pool_size = 32 * 1024;
    static constexpr std::size_t parse_stack_size = 4 * 1024;

    alignas(std::max_align_t) char pool[pool_size];
    alignas(std::max_align_t) char parse_stack[parse_stack_size];
    rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator> pool_allocator{pool, pool_size};
    rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator> stack_allocator{parse_stack, parse_stack_size};
};

using JsonDocumentBase =
    rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>,
                               rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>>;

} // namespace detail

// One received message. An object value until a payload is parsed into it; a payload that does
// not parse leaves an empty object. Large (about 36 KiB): meant to live on the reading thread's
// stack for the duration of one message.
class JsonDocument : private detail::JsonDocumentStorage, public detail::JsonDocumentBase {
public:
    JsonDocument();
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

    // Parses `text` (zero-terminated, changed in place: the strings of the document point into
    // it, so it must outlive every use of the document).
    void parse_in_place(char* text);
};

using JsonValue =
    rapidjson::GenericValue<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>>;

// Member lookups that never fail: a member counts only when it exists and has the expected type.
const char* get_string(const JsonValue& object, const char* name) noexcept;
int get_int(const JsonValue& object, const char* name) noexcept;
const JsonValue* get_object(const JsonValue& object, const char* name) noexcept;

} // namespace discord
