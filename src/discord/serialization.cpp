/*
 * Serializes the commands sent to Discord as compact JSON with rapidjson, into the caller's buffer
 * and without touching the heap. Each public writer puts a FixedOutput over the buffer and a
 * FixedStackAllocator on its own stack, hands both to a Writer, emits one object and returns the
 * output's count of bytes kept. FixedOutput drops whatever passes the capacity. The allocator
 * serves the writer's nesting stack from a 2048-byte area that lasts only for that one command.
 * The helpers leave out null or empty texts, and sub-objects that would have nothing in them.
 */
#include "discord/serialization.h"

#include <charconv>
#include <cstring>

#include <rapidjson/writer.h>

namespace discord {
namespace {

// Output stream over the caller's buffer; bytes past the capacity are counted as dropped.
class FixedOutput {
public:
    using Ch = char;

    FixedOutput(char* dest, std::size_t capacity) noexcept : m_dest(dest), m_capacity(capacity) {}

    // Only stored bytes are counted, so size() never exceeds the capacity and a cut-off command
    // reports exactly what landed in the buffer.
    void Put(char c) noexcept {
        if (m_size < m_capacity) {
            m_dest[m_size++] = c;
        }
    }
    // Nothing is buffered, so flushing has nothing to do.
    void Flush() noexcept {}
    std::size_t size() const noexcept { return m_size; }

private:
    char* m_dest;
    std::size_t m_capacity;
    std::size_t m_size = 0;
};

// The writer's nesting stack lives in this fixed area, so writing never touches the heap. Commands
// nest four levels deep at most; the writer asks for far less than the area holds.
class FixedStackAllocator {
public:
    // Part of the allocator concept; the writer never asks.
    [[maybe_unused]] static const bool kNeedFree = false;

    void* Malloc(std::size_t size) noexcept {
        // Sizes are rounded up to multiples of 8 to keep blocks aligned, so a request of 13 takes
        // 16 bytes. A zero request, or one that would pass the area, gives null.
        size = (size + 7) & ~std::size_t{7};
        if (size == 0 || m_used + size > sizeof(m_area)) {
            return nullptr;
        }
        // Blocks are handed out in order from the front of the area. The newest is remembered so
        // that Realloc can resize it in place.
        void* block = m_area + m_used;
        m_last = block;
        m_used += size;
        return block;
    }

    void* Realloc(void* block, std::size_t old_size, std::size_t new_size) noexcept {
        if (block == nullptr) {
            return Malloc(new_size);
        }
        old_size = (old_size + 7) & ~std::size_t{7};
        // Only the newest block can be resized in place, since nothing lies after it; m_used then
        // moves to its new end, whether it shrinks or grows.
        if (block == m_last) {
            const std::size_t start = static_cast<std::size_t>(static_cast<char*>(block) - m_area);
            const std::size_t size = (new_size + 7) & ~std::size_t{7};
            if (start + size > sizeof(m_area)) {
                return nullptr;
            }
            m_used = start + size;
            return block;
        }
        // An older block is copied into a new block at the end, and its old space stays unused
        // until the allocator goes away.
        void* moved = Malloc(new_size);
        if (moved != nullptr) {
            std::memcpy(moved, block, old_size < new_size ? old_size : new_size);
        }
        return moved;
    }

    // Space is never given back; the whole area is dropped with the allocator at the end of each
    // command.
    static void Free(void*) noexcept {}

private:
    alignas(std::max_align_t) char m_area[2048];
    std::size_t m_used = 0;
    void* m_last = nullptr;
};

using Writer = rapidjson::Writer<FixedOutput, rapidjson::UTF8<>, rapidjson::UTF8<>, FixedStackAllocator>;

// The writer's own stack needs levels of 16 bytes; 16 levels keep it well inside the fixed area.
constexpr std::size_t level_depth = 16;

bool is_set(const char* text) noexcept {
    // A null pointer and an empty text both count as not given.
    return text != nullptr && text[0] != '\0';
}

void write_key(Writer& writer, const char* key) {
    writer.Key(key, static_cast<rapidjson::SizeType>(std::strlen(key)));
}

void write_string(Writer& writer, const char* text) {
    if (text == nullptr) {
        // Required fields still get a string value, so a null text is written as an empty string.
        text = "";
    }
    writer.String(text, static_cast<rapidjson::SizeType>(std::strlen(text)));
}

void write_optional(Writer& writer, const char* key, const char* text) {
    if (is_set(text)) {
        write_key(writer, key);
        write_string(writer, text);
    }
}

void write_nonce(Writer& writer, int nonce) {
    // The nonce is sent as a JSON string of its decimal digits. Sixteen characters hold any 32-bit
    // int, whose longest form takes 11 with the sign.
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof(digits), nonce);
    write_key(writer, "nonce");
    writer.String(digits, static_cast<rapidjson::SizeType>(result.ptr - digits));
}

void write_activity(Writer& writer, const DiscordRichPresence& presence) {
    write_key(writer, "activity");
    writer.StartObject();
    write_key(writer, "type");
    // Type and status display type are written even when they are zero.
    writer.Int(presence.type);
    write_key(writer, "status_display_type");
    writer.Int(presence.status_display_type);
    write_optional(writer, "state", presence.state);
    write_optional(writer, "state_url", presence.state_url);
    write_optional(writer, "details", presence.details);
    write_optional(writer, "details_url", presence.details_url);

    // A zero timestamp is left out, and the timestamps object appears only when at least one
    // timestamp is set.
    if (presence.start_timestamp != 0 || presence.end_timestamp != 0) {
        write_key(writer, "timestamps");
        writer.StartObject();
        if (presence.start_timestamp != 0) {
            write_key(writer, "start");
            writer.Int64(presence.start_timestamp);
        }
        if (presence.end_timestamp != 0) {
            write_key(writer, "end");
            writer.Int64(presence.end_timestamp);
        }
        writer.EndObject();
    }

    // The image links alone do not open the assets: Discord shows nothing for them without an image.
    if (is_set(presence.large_image) || is_set(presence.large_text) || is_set(presence.small_image) ||
        is_set(presence.small_text)) {
        write_key(writer, "assets");
        writer.StartObject();
        write_optional(writer, "large_image", presence.large_image);
        write_optional(writer, "large_text", presence.large_text);
        write_optional(writer, "large_url", presence.large_url);
        write_optional(writer, "small_image", presence.small_image);
        write_optional(writer, "small_text", presence.small_text);
        write_optional(writer, "small_url", presence.small_url);
        writer.EndObject();
    }

    if (is_set(presence.party_id) || presence.party_size != 0 || presence.party_max != 0 ||
        presence.party_privacy != 0) {
        write_key(writer, "party");
        writer.StartObject();
        write_optional(writer, "id", presence.party_id);
        // The size pair is sent only when both numbers are non-zero. With size 2 and max 0, the
        // party object is still opened but gets no size.
        if (presence.party_size != 0 && presence.party_max != 0) {
            write_key(writer, "size");
            writer.StartArray();
            writer.Int(presence.party_size);
            writer.Int(presence.party_max);
            writer.EndArray();
        }
        if (presence.party_privacy != 0) {
            write_key(writer, "privacy");
            writer.Int(presence.party_privacy);
        }
        writer.EndObject();
    }

    // Discord refuses buttons and secrets together; buttons win as soon as the first is given.
    if (presence.buttons[0].label != nullptr) {
        write_key(writer, "buttons");
        writer.StartArray();
        for (const auto& button : presence.buttons) {
            // Buttons with an empty label are skipped, and a null url is sent as an empty string.
            if (is_set(button.label)) {
                writer.StartObject();
                write_key(writer, "label");
                write_string(writer, button.label);
                write_key(writer, "url");
                write_string(writer, button.url);
                writer.EndObject();
            }
        }
        writer.EndArray();
    } else if (is_set(presence.match_secret) || is_set(presence.join_secret) ||
               is_set(presence.spectate_secret)) {
        write_key(writer, "secrets");
        writer.StartObject();
        write_optional(writer, "match", presence.match_secret);
        write_optional(writer, "join", presence.join_secret);
        write_optional(writer, "spectate", presence.spectate_secret);
        writer.EndObject();
    }

    write_key(writer, "instance");
    // Instance is always present, as the boolean result of the non-zero test.
    writer.Bool(presence.instance != 0);
    writer.EndObject();
}

std::size_t write_subscription(char* dest, std::size_t capacity, int nonce, const char* command,
                               const char* event) noexcept {
    FixedOutput output(dest, capacity);
    FixedStackAllocator allocator;
    // level_depth sets how many nesting levels the writer reserves up front, and that space comes
    // from the fixed area.
    Writer writer(output, &allocator, level_depth);
    writer.StartObject();
    write_nonce(writer, nonce);
    write_key(writer, "cmd");
    write_string(writer, command);
    write_key(writer, "evt");
    write_string(writer, event);
    writer.EndObject();
    return output.size();
}

} // namespace

std::size_t JsonWriteRichPresenceObj(char* dest, std::size_t capacity, int nonce, int pid,
                                     const DiscordRichPresence* presence) noexcept {
    FixedOutput output(dest, capacity);
    FixedStackAllocator allocator;
    Writer writer(output, &allocator, level_depth);
    writer.StartObject();
    write_nonce(writer, nonce);
    write_key(writer, "cmd");
    write_string(writer, "SET_ACTIVITY");
    write_key(writer, "args");
    writer.StartObject();
    write_key(writer, "pid");
    writer.Int(pid);
    if (presence != nullptr) {
        write_activity(writer, *presence);
    }
    writer.EndObject();
    writer.EndObject();
    return output.size();
}

std::size_t JsonWriteHandshakeObj(char* dest, std::size_t capacity, int version,
                                  const char* application_id) noexcept {
    FixedOutput output(dest, capacity);
    FixedStackAllocator allocator;
    Writer writer(output, &allocator, level_depth);
    writer.StartObject();
    write_key(writer, "v");
    writer.Int(version);
    write_key(writer, "client_id");
    // A null id gives an empty client_id.
    write_string(writer, application_id);
    writer.EndObject();
    return output.size();
}

std::size_t JsonWriteSubscribeCommand(char* dest, std::size_t capacity, int nonce,
                                      const char* event) noexcept {
    // Subscribe and unsubscribe differ only in the command name.
    return write_subscription(dest, capacity, nonce, "SUBSCRIBE", event);
}

std::size_t JsonWriteUnsubscribeCommand(char* dest, std::size_t capacity, int nonce,
                                        const char* event) noexcept {
    return write_subscription(dest, capacity, nonce, "UNSUBSCRIBE", event);
}

std::size_t JsonWriteJoinReply(char* dest, std::size_t capacity, const char* user_id, int reply,
                               int nonce) noexcept {
    FixedOutput output(dest, capacity);
    FixedStackAllocator allocator;
    Writer writer(output, &allocator, level_depth);
    writer.StartObject();
    write_key(writer, "cmd");
    write_string(writer, reply == 1 ? "SEND_ACTIVITY_JOIN_INVITE" : "CLOSE_ACTIVITY_JOIN_REQUEST");
    write_key(writer, "args");
    writer.StartObject();
    write_key(writer, "user_id");
    write_string(writer, user_id);
    writer.EndObject();
    // Here the nonce comes after args, while the other commands put it first.
    write_nonce(writer, nonce);
    writer.EndObject();
    return output.size();
}

} // namespace discord
