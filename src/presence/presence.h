#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "discord/discord_rpc.h"
#include "presence/discord_presence_info.h"

namespace presence {

// A connection that shows activities on Discord. Its owner holds and destroys the concrete object.
class Presence {
public:
    using ConnectCallback = std::function<void(const DiscordUser& user)>;
    using CodeCallback = std::function<void(int code, const std::string& message)>;
    using ClearedCallback = std::function<void()>;

    virtual void on_connect(ConnectCallback callback) = 0;
    virtual void on_disconnect(CodeCallback callback) = 0;
    virtual void on_error(CodeCallback callback) = 0;
    virtual void on_cleared(ClearedCallback callback) = 0;
    // Delivers the connection's events and performs due clears until stop(); run on a thread of
    // the owner's.
    virtual void main_loop(std::chrono::milliseconds interval) = 0;
    virtual void stop() = 0;
    virtual void connect() = 0;
    virtual bool connected() const = 0;
    virtual void update(DiscordPresenceInfo& info) = 0;
    // Clears the activity after `delay` (at once for 0 or less); never postpones an earlier clear.
    virtual void clear(std::chrono::milliseconds delay) = 0;
    virtual void cancel_clear() = 0;

protected:
    Presence() = default;
    ~Presence() = default;
    Presence(const Presence&) = default;
    Presence& operator=(const Presence&) = default;
};

} // namespace presence
