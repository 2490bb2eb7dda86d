#pragma once

#include <cstdint>
#include <string_view>

#include "platform/scripting_bridge.h"

// The user's consent to automating other applications with Apple events.
namespace platform::apple_events {

// Status codes of the answers.
inline constexpr std::int32_t no_error = 0;
inline constexpr std::int32_t parameter_error = -50;
inline constexpr std::int32_t process_not_found = -600;
inline constexpr std::int32_t event_not_permitted = -1743;
inline constexpr std::int32_t event_would_require_user_consent = -1744;

// '****': any event class, any event id.
inline constexpr scripting::FourCharCode any_event = 0x2A2A2A2A;

// Whether this process may send the application events of that class and id: no_error (permitted),
// event_not_permitted (the user refused), event_would_require_user_consent (the user has not decided),
// process_not_found (the application does not run), parameter_error (an empty identifier). No prompt is
// ever shown here, even when `ask_user_if_needed` is set.
//
// Blocks until the answer comes, which may take a while (tests decide how long, or that it comes only
// when they change the answer): call it off the user-interface thread. Any thread.
std::int32_t determine_permission_to_automate(std::string_view bundle_identifier,
                                              scripting::FourCharCode event_class,
                                              scripting::FourCharCode event_id, bool ask_user_if_needed);

} // namespace platform::apple_events
