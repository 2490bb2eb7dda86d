#pragma once

#include "presence/discord_presence_info.h"

namespace presence {

// Turns a media item and the settings into the activity to show. The owner holds the concrete
// formatter by a shared pointer to it, hence no virtual destructor.
template <typename M, typename S>
class PresenceFormatter {
public:
    virtual DiscordPresenceInfo format(const M& media, S settings) const = 0;

protected:
    PresenceFormatter() = default;
    ~PresenceFormatter() = default;
    PresenceFormatter(const PresenceFormatter&) = default;
    PresenceFormatter& operator=(const PresenceFormatter&) = default;
};

} // namespace presence
