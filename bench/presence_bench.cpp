/*
 * Benchmarks the Discord presence consumer: formatting one item, and the time from the consumer's
 * hand-over, or from an origin's report through a full pipeline, to the activity command's arrival
 * at a fake Discord server. `players` registers one player with its Discord application and logo,
 * and `typical_media` builds a track whose identifier matches that player. `Setup` points the IPC
 * client at the fake server inside a temporary directory and sets pacing limits that never delay a
 * send. Both end-to-end benchmarks wait for the connection first, then time each iteration from
 * its start to the server's arrival stamp.
 */
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "definitions/common/media_comparator_factory.h"
#include "definitions/consumers/discord_presence.h"
#include "discord/ipc_options.h"
#include "pipeline/pipeline.h"
#include "pipeline/pipeline_media.h"
#include "presence/discord_corvala_formatter.h"
#include "support/discord/fake_discord_server.h"
#include "support/pipeline/fakes.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using definitions::consumers::DiscordPresence;
using Settings = SettingsConfigVersion<1>;

// The player's identifier is the one `typical_media` uses, so the formatter can find this player's
// application id and small image.
std::shared_ptr<PlayerManager> players() {
    auto registry = std::make_shared<PlayerManager>();
    PlayerInfo spotify;
    spotify.id = "spotify";
    spotify.name = "Spotify";
    spotify.service = true;
    spotify.discord_application_id = "3000000000000000003";
    spotify.identifiers.emplace_back(MediaInterface::MacMediaRemote, "com.spotify.client");
    spotify.discord_small_image_url = "https://img.example/spotify.png";
    registry->add_player(spotify);
    return registry;
}

std::shared_ptr<Media> typical_media(const std::string& title) {
    const media::MediaSource source(media::MediaPlayer(MediaInterface::MacMediaRemote, "com.spotify.client"));
    auto media = std::make_shared<Media>(
        source, MediaMetadata(title, "Queen", "A Night At The Opera (Deluxe Remastered Version)"), true,
        354000);
    media->metadata.additional_artists = {"Freddie Mercury"};
    media->cover_url =
        MediaCoverUrl("https://images.example.com/image/ab67616d0000b273ce4f1737bc8a646c8c4bd25a");
    media->set_url("https://music.example.com/track/4u7EnebtmKWzUH433cf5Qv");
    return media;
}

// Formatting one media item with the settings a user typically has.
void BM_FormatActivity(benchmark::State& state) {
    const presence::DiscordCorvalaFormatter formatter(players());
    Settings settings;
    // Listening type, artist description and the player logo: the options the formatter has to act
    // on for this item.
    settings.presence.activity_type = Settings::ActivityType::Listening;
    settings.presence.describe_artist = true;
    settings.player_overrides.well_known["spotify"].show_player_logo = true;
    const auto media = typical_media("Bohemian Rhapsody - Remastered 2011");
    for (auto _ : state) {
        // Only the formatting is timed: the formatter, the settings and the media are all built
        // before the loop.
        benchmark::DoNotOptimize(formatter.format(*media, settings));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatActivity);

// The consumer connected to the fake Discord, with pacing that never holds an update back.
struct Setup {
    Setup() {
        discord::IpcOptions options;
        // Only XDG_RUNTIME_DIR gets an answer, the temporary directory, where the fake server
        // listens as discord-ipc-0. Every other variable reads as unset.
        options.environment =
            [path = dir.path().string()](const std::string& name) -> std::optional<std::string> {
            return name == "XDG_RUNTIME_DIR" ? std::optional(path) : std::nullopt;
        };
        // A directory that does not exist, so no socket outside the temporary directory is found.
        options.fallback_directory = "/nonexistent";
        // Short polling and reconnect delays let the connection come up within milliseconds.
        options.poll_interval = 10ms;
        options.min_reconnect_delay = 5ms;
        options.max_reconnect_delay = 40ms;
        discord::set_ipc_options(options);

        DiscordPresence::Timing timing;
        // 2^30 ticks and deliveries per 1 ms window, far more than any run makes, so neither limit
        // is reached.
        timing.tick_limit = 1u << 30;
        timing.tick_time_frame = 1ms;
        timing.delivery_limit = 1u << 30;
        timing.delivery_time_frame = 1ms;
        timing.loop_interval = 5ms;
        consumer = std::make_shared<DiscordPresence>("3000000000000000001", registry, timing);
        // Both end-to-end benchmarks block on this signal before their first iteration.
        consumer->on_connected = [this] { connected.notify(); };
        // One Discord application for every item: a switch would reconnect.
        auto consumer_options = consumer->options();
        consumer_options.settings.presence.profile_display_type = Settings::ProfileStatusDisplayType::None;
        definitions::consumers::set_discord_presence_options(*consumer, std::move(consumer_options));
    }

    // The arrival time of the `count`th activity command at the fake Discord.
    std::optional<std::chrono::steady_clock::time_point> arrival(std::size_t count) const {
        // `wait_until` polls the server's commands, and the result stays empty if the wait gives
        // up. With `count` = 3, the result is the stamp of `commands[2]`.
        std::optional<std::chrono::steady_clock::time_point> time;
        test::wait_until([&] {
            const auto commands = server.commands("SET_ACTIVITY");
            if (commands.size() < count) {
                return false;
            }
            time = commands[count - 1].time;
            return true;
        });
        return time;
    }

    test::TempDir dir;
    // Declared after `dir`, so its socket path exists when it is built, and destroyed before the
    // directory.
    test::FakeDiscordServer server{dir / "discord-ipc-0"};
    std::shared_ptr<PlayerManager> registry = players();
    // Built in the constructor body, after `registry`, and destroyed before the server it is
    // connected to.
    std::shared_ptr<DiscordPresence> consumer;
    test::Signal connected;
};

// From the pipeline handing the consumer a new item to the activity command arriving at Discord:
// formatting, the limiter's thread, the presence connection, the IPC client's I/O thread and the
// socket. Timed by the fake's arrival stamps, so waiting for them costs nothing here.
void BM_HandOverToDiscordFrame(benchmark::State& state) {
    Setup setup;
    // Enabling starts the connection to the fake server. The wait below ends when `on_connected`
    // fires.
    setup.consumer->enabled();
    if (!setup.connected.wait()) {
        state.SkipWithError("Discord did not connect");
        return;
    }
    const auto origin = std::make_shared<test::pipeline::FakeOrigin>();
    // Counts commands that came in before the loop, so `arrival` waits for the first new one.
    std::size_t sent = setup.server.commands("SET_ACTIVITY").size();
    std::size_t round = 0;
    for (auto _ : state) {
        // A new title each round makes every element differ from the last and need its own
        // command.
        const pipeline::PipelineMedia element(origin, typical_media("Title " + std::to_string(++round)),
                                              nullptr);
        const auto start = std::chrono::steady_clock::now();
        (*setup.consumer)(element);
        // `sent` rises once per iteration, so each wait asks for exactly one command more than the
        // last.
        const auto arrived = setup.arrival(++sent);
        if (!arrived) {
            state.SkipWithError("the activity did not arrive");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*arrived - start).count());
    }
    // Disabled before `setup` is destroyed.
    setup.consumer->disabled();
}
BENCHMARK(BM_HandOverToDiscordFrame)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

// The same from the origin's report on: the pipeline's input pool, loop, selection and hand-over.
void BM_OriginReportToDiscordFrame(benchmark::State& state) {
    Setup setup;
    const auto origin = std::make_shared<test::pipeline::FakeOrigin>();
    {
        // Scoped to this block, so the pipeline is destroyed before `setup`, while the consumer
        // and the server still exist.
        pipeline::Pipeline pipeline(setup.registry, pipeline::PipelineOptions{});
        pipeline.register_hook_ids<definitions::Amenders>(pipeline::HookType::Amender);
        pipeline.register_hook_ids<definitions::Consumers>(pipeline::HookType::Consumer);
        pipeline.add_consumer(setup.consumer);
        // Seven fake amenders, ids 0 to 6.
        for (std::size_t id = 0; id <= 6; ++id) {
            pipeline.add_amender(
                std::make_shared<test::pipeline::FakeAmender>(test::pipeline::TestAmenders(id)));
        }
        pipeline.set_media_comparator_factory(
            std::make_shared<definitions::common::MediaComparatorFactory>());
        pipeline.add_media_origin(origin);
        pipeline.active(true);
        if (!setup.connected.wait()) {
            state.SkipWithError("Discord did not connect");
            return;
        }
        std::size_t round = 0;
        // The scan starts at the first command. Commands that carry no activity object are
        // skipped.
        std::size_t sent = 0;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            origin->report({typical_media("Title " + std::to_string(++round))});
            // The first run may also deliver the item again for the connect: wait for this title.
            std::optional<std::chrono::steady_clock::time_point> arrived;
            test::wait_until([&] {
                const auto commands = setup.server.commands("SET_ACTIVITY");
                for (std::size_t i = sent; i < commands.size(); ++i) {
                    const auto json = commands[i].json();
                    const auto args = json.find("args");
                    if (args == json.end() || !args->contains("activity") ||
                        !args->at("activity").is_object()) {
                        continue;
                    }
                    // A command counts only when its details text is this round's title.
                    if (args->at("activity").value("details", "") == "Title " + std::to_string(round)) {
                        arrived = commands[i].time;
                        // The next round resumes after the match, so a title is never matched
                        // twice.
                        sent = i + 1;
                        return true;
                    }
                }
                return false;
            });
            if (!arrived) {
                state.SkipWithError("the activity did not arrive");
                break;
            }
            state.SetIterationTime(std::chrono::duration<double>(*arrived - start).count());
        }
    }
}
BENCHMARK(BM_OriginReportToDiscordFrame)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
