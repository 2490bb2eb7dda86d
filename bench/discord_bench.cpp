/*
 * Measures the cost of writing Discord's activity command from one fully filled presence, first
 * alone and then together with the conversion that runs before it. `typical_activity` builds the
 * presence, and both benchmarks write into the same 16 KiB stack buffer on every iteration. The
 * first converts once, outside the loop, so only the writer is timed. The second converts inside
 * the loop, so each iteration also pays for limiting. Each iteration counts as one item.
 */
#include <string>

#include <benchmark/benchmark.h>

#include "discord/serialization.h"
#include "presence/discord_presence_info.h"

namespace {

// Sets texts, links, both images, both timestamps and two buttons, so the written command carries
// each of these parts.
presence::DiscordPresenceInfo typical_activity() {
    presence::DiscordPresenceInfo info;
    info.type = 2;
    info.status_display_type = 1;
    info.details = "Bohemian Rhapsody - Remastered 2011";
    info.details_url = "https://music.example.com/track/4u7EnebtmKWzUH433cf5Qv";
    info.state = "Queen";
    info.state_url = "https://music.example.com/artist/1dfeR4HaWDbWqFHLkxsg1d";
    info.start = 1700000000;
    info.end = 1700000354;
    info.large_image = "https://images.example.com/image/ab67616d0000b273ce4f1737bc8a646c8c4bd25a";
    info.large_text = "A Night At The Opera (Deluxe Remastered Version)";
    info.large_url = "https://music.example.com/album/1GbtB4zTqAsyfZEsm1RZfx";
    info.small_image = "https://assets.example.com/v3/static/player.png?0";
    info.small_text = "Playing on Spotify";
    info.buttons[0] = {"Listen along", "https://music.example.com/track/4u7EnebtmKWzUH433cf5Qv"};
    info.buttons[1] = {"Other platforms", "https://links.example.com/s/4u7EnebtmKWzUH433cf5Qv"};
    return info;
}

// The activity command as the IPC client writes it for every update.
void BM_WriteSetActivity(benchmark::State& state) {
    auto info = typical_activity();
    // Converted once before the loop, so the timing holds the JSON writing and nothing else.
    const DiscordRichPresence activity = info.to_discord();
    char buffer[16384];
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            discord::JsonWriteRichPresenceObj(buffer, sizeof(buffer), 42, 1234, &activity));
        // Makes the writes into `buffer` count as observed, so they are kept in every iteration.
        benchmark::ClobberMemory();
    }
    // One item is one written command, so the items rate reads as updates per second.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteSetActivity);

// Bringing the activity within Discord's limits and writing the command: the whole cost of one
// update before it is queued.
void BM_LimitAndWriteSetActivity(benchmark::State& state) {
    auto info = typical_activity();
    // 154 bytes in all (90 + 4 + 60), so limiting has to cut it, with non-ASCII bytes in the
    // middle for the cut to handle.
    info.details = std::string(90, 'a') + "\xc3\xa9\xc3\xa9" + std::string(60, 'b'); // cut with an ellipsis
    char buffer[16384];
    for (auto _ : state) {
        // Converted inside the loop, unlike the benchmark above, so the limiting of the long
        // details text is timed on each update.
        const DiscordRichPresence activity = info.to_discord();
        benchmark::DoNotOptimize(
            discord::JsonWriteRichPresenceObj(buffer, sizeof(buffer), 42, 1234, &activity));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LimitAndWriteSetActivity);

} // namespace

BENCHMARK_MAIN();
