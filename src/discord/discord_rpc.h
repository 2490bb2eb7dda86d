#pragma once

#include "discord/rich_presence.h"

// The Discord IPC client: one global connection to the local Discord client, kept alive by a
// background I/O thread that reconnects with a growing, randomised delay. Commands are queued and
// sent by that thread; events from Discord wait until the caller collects them with
// Discord_RunCallbacks on a thread of its choice.

// The connected user, or the user asking to join. The texts are valid during the callback only.
struct DiscordUser {
    const char* user_id;
    const char* username;
    const char* discriminator;
    const char* avatar;
};

// Callbacks are plain functions, each possibly null. They run on the thread that calls
// Discord_RunCallbacks, without any lock of the client held, so they may call any Discord_*
// function and take locks that other threads hold while calling into the client.
struct DiscordEventCallbacks {
    void (*ready)(const DiscordUser* user);
    void (*disconnected)(int error_code, const char* message);
    void (*errored)(int error_code, const char* message);
    void (*join_game)(const char* join_secret);
    void (*spectate_game)(const char* spectate_secret);
    void (*join_request)(const DiscordUser* user);
};

inline constexpr int DISCORD_REPLY_NO = 0;
inline constexpr int DISCORD_REPLY_YES = 1;
inline constexpr int DISCORD_REPLY_IGNORE = 2;

// Starts the client for `application_id` (any thread, while the client is shut down). No callback
// is delivered before Discord has answered the handshake.
void Discord_Initialize(const char* application_id, const DiscordEventCallbacks* handlers, int auto_register,
                        const char* optional_steam_id);
// Stops the I/O thread and closes the connection; any queued activity and every event not yet
// collected are dropped, and no disconnected event follows. Any thread.
void Discord_Shutdown();
// Delivers pending events in order: a disconnect that preceded the current connection, ready,
// errored, join and spectate, join requests, and a disconnect that left the client disconnected.
void Discord_RunCallbacks();
// Replaces the queued activity: only the newest one reaches Discord. While disconnected it waits
// for the next connection, and it is sent again after every reconnect.
void Discord_UpdatePresence(const DiscordRichPresence* presence);
// Queues an activity command without an activity, which clears it on Discord.
void Discord_ClearPresence();
// Answers a join request (DISCORD_REPLY_YES invites the user); dropped when not connected.
void Discord_Respond(const char* user_id, int reply);
// Installs callbacks and subscribes to or unsubscribes from the invitation events they need.
void Discord_UpdateHandlers(const DiscordEventCallbacks* handlers);
bool Discord_Connected();

// Writes Discord's game registration for `application_id` (decimal digits only) so that Discord
// can start the program with `command`; without a command the program would register its URL
// scheme with the system, which this platform does not offer.
void Discord_Register(const char* application_id, const char* command);
void Discord_RegisterSteamGame(const char* application_id, const char* steam_id);
