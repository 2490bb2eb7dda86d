/*
 * Checks MemoizedApi over a scripted client. Results are shared per exact track identity and
 * expire by an injected clock. Failures are not kept. Concurrent callers of one identity share a
 * single lookup. Country changes pass through without clearing entries, and a null client is
 * refused. The Memo fixture hands the client's ownership to MemoizedApi but keeps a raw pointer to
 * read its recorded lookups. Time moves by setting FakeClock::now rather than by sleeping, except
 * where the real factory is tested.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/error.h"
#include "api/music/deezer_api.h"
#include "api/music/memoized_api.h"
#include "support/api/music_services.h"
#include "support/api/scripted_music_api.h"
#include "support/failure.h"
#include "support/http_answers.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using api::music::MemoizedApi;
using api::music::SearchResult;
using api::music::TrackIdentity;
using api::music::TrackResult;

// Starts one day past the steady clock's zero point, so a time point an hour or more before `now`
// still lies after that zero point.
struct FakeClock {
    std::chrono::steady_clock::time_point now{std::chrono::steady_clock::time_point{} + 24h};
    // The lambda captures `this` and reads `now` at each call, so advancing `now` is seen at once,
    // and this FakeClock must outlive whatever holds the function.
    std::function<std::chrono::steady_clock::time_point()> function() {
        return [this] { return now; };
    }
};

struct Memo {
    // The raw pointer is taken before the unique_ptr is moved into MemoizedApi and stays usable
    // only while `memo` owns the client; the lifetime defaults to one hour.
    explicit Memo(std::optional<std::chrono::milliseconds> lifetime = 1h) {
        auto owned = std::make_unique<test::api::ScriptedMusicApi>();
        client = owned.get();
        memo = std::make_unique<MemoizedApi>(std::move(owned), lifetime, clock.function());
    }

    // Declared before `memo`, so it exists before the constructor body hands out its function and
    // is destroyed after `memo`.
    FakeClock clock;
    test::api::ScriptedMusicApi* client = nullptr;
    std::unique_ptr<MemoizedApi> memo;
};

TEST(MemoizedApi, RepeatedLookupsShareOneResultObjectPerExactIdentity) {
    Memo m;
    const auto first = m.memo->search({"Song", "Artist", "Album"});
    const auto again = m.memo->search({"Song", "Artist", "Album"});
    EXPECT_EQ(first, again) << "the very same object";
    EXPECT_EQ(m.client->lookups().size(), 1U);

    // Each identity differs from the first in one field only: title case, an empty artist, an
    // absent artist, an absent album. So each one is its own key and costs a lookup: one plus four
    // gives five.
    for (const TrackIdentity& other :
         {TrackIdentity{"song", "Artist", "Album"}, TrackIdentity{"Song", "", "Album"},
          TrackIdentity{"Song", std::nullopt, "Album"}, TrackIdentity{"Song", "Artist", std::nullopt}}) {
        EXPECT_NE(m.memo->search(other), first) << other.to_string();
    }
    EXPECT_EQ(m.client->lookups().size(), 5U);
}

// The lifetime bound is inclusive: an entry exactly 1h old is still served, while at 1h plus 1ms
// it is gone once any later call runs.
TEST(MemoizedApi, EntriesExpireAfterTheirLifetimeAtAnyLaterCall) {
    Memo m;
    const auto first = m.memo->search({"A"});
    m.clock.now += 1h;
    EXPECT_EQ(m.memo->search({"A"}), first) << "exactly one lifetime old is still served";
    m.clock.now += 1ms;
    (void)m.memo->search({"B"}); // sweeps A
    EXPECT_NE(m.memo->search({"A"}), first);
    // Lookups were A, then B, then A again after expiry; the call at exactly 1h added none.
    EXPECT_EQ(m.client->lookups().size(), 3U);
}

// Uses the program's factory and a real Deezer client against a local server, so an expired entry
// shows up as a second HTTP request rather than as a scripted lookup.
TEST(MemoizedApi, TheProgramsFactoryGivesEntriesTheLifetimeItIsAsked) {
    test::HttpServer server;
    server.get("/search/track", test::answer(200, test::api::fixture("deezer/track_search.json")));
    api::music::MusicApiTimeouts timeouts;
    timeouts.cache_lifetime = 50ms;
    const auto memo = api::music::make_memoized_music_api(
        std::make_unique<api::music::DeezerApi>(server.base_url()), timeouts, "Corvala/2.3.2");
    const TrackIdentity identity{"Harbour Lights", "Mira Sol", "Paper Lanterns"};

    ASSERT_FALSE(memo->search(identity)->empty()) << "the fixture holds the track";
    // The age of the entry, not a wait for another thread.
    std::this_thread::sleep_for(100ms);
    (void)memo->search(identity);
    EXPECT_EQ(server.request_count(), 2U);
}

// The scripted answer throws on the first call, returns an empty result on the second and a real
// track from the third on. This shows that only thrown failures are asked again.
TEST(MemoizedApi, FailuresAreAskedAgainAndNotFoundIsKeptForTheLifetime) {
    Memo m;
    int calls = 0;
    m.client->answer = [&](const TrackIdentity&) -> std::shared_ptr<SearchResult> {
        ++calls;
        if (calls == 1) {
            throw api::Error("Unexpected status code: Expected a 200 code, got 503");
        }
        if (calls == 2) {
            return test::api::single_track(TrackResult{}); // a service's "found nothing"
        }
        TrackResult track;
        track.title = "Song";
        return test::api::single_track(track);
    };
    EXPECT_EQ(test::failure_of<api::Error>([&] { (void)m.memo->search({"Song"}); }),
              "Unexpected status code: Expected a 200 code, got 503");
    // The thrown failure left nothing behind, so this call reaches the client again (call two) and
    // gets the empty result.
    const auto empty = m.memo->search({"Song"});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    m.clock.now += 1h;
    EXPECT_EQ(m.memo->search({"Song"}), empty) << "\"not found\" is kept like any result";
    // Two calls only: the failed one and the empty one; the call at exactly one hour was served
    // from the memo.
    EXPECT_EQ(calls, 2);

    m.clock.now += 1ms;
    const auto found = m.memo->search({"Song"});
    EXPECT_FALSE(found->empty()) << "asked again once its lifetime is over";
    EXPECT_EQ(calls, 3);
}

// The first lookup blocks inside the scripted answer until `release`, so a second search of the
// same identity starts while it is still in flight; both must receive one object from a single
// client call.
TEST(MemoizedApi, CallersOfOneIdentityWaitForTheLookupInFlight) {
    Memo m;
    test::Signal entered;
    test::Signal release;
    std::atomic<int> calls{0};
    m.client->answer = [&](const TrackIdentity& identity) {
        ++calls;
        entered.notify();
        release.wait();
        TrackResult track;
        track.title = identity.title;
        return std::make_shared<SearchResult>(track);
    };
    test::within_watchdog("two lookups of one track", [&] {
        auto first = std::async(std::launch::async, [&] { return m.memo->search({"Song"}); });
        // Waiting here guarantees the first search is inside the client before the second thread
        // is started.
        ASSERT_TRUE(entered.wait());
        auto second = std::async(std::launch::async, [&] { return m.memo->search({"Song"}); });
        release.notify();
        EXPECT_EQ(first.get(), second.get());
    });
    EXPECT_EQ(calls.load(), 1);
}

// set_country forwards to the client and leaves stored entries in place. Lookups record the
// country in force when each was made: Song with none, Other with DE, Third with none again. The
// repeated Song search adds no lookup.
TEST(MemoizedApi, CountriesGoToTheClientAndOldResultsStay) {
    Memo m;
    const auto before = m.memo->search({"Song"});
    m.memo->set_country("DE");
    EXPECT_EQ(m.memo->country(), "DE");
    EXPECT_EQ(m.client->country(), "DE");
    EXPECT_EQ(m.memo->search({"Song"}), before) << "a country change clears nothing";
    (void)m.memo->search({"Other"});
    const std::optional<std::string> none;
    m.memo->set_country(none);
    (void)m.memo->search({"Third"});

    const auto lookups = m.client->lookups();
    ASSERT_EQ(lookups.size(), 3U);
    EXPECT_EQ(lookups[0].country, std::nullopt);
    EXPECT_EQ(lookups[1].country, "DE");
    EXPECT_EQ(lookups[2].country, std::nullopt);
}

// A null client makes the constructor throw std::invalid_argument with this exact message.
TEST(MemoizedApi, RefusesAMissingClient) {
    EXPECT_EQ(test::failure_of<std::invalid_argument>([] { MemoizedApi(nullptr, 1h); }),
              "The API instance cannot be null");
}

} // namespace
