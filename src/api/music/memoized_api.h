#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/music/abstract_api.h"
#include "util/memoized.h"

namespace api::music {

// A music client behind a time-limited memo: each track is looked up at most once per lifetime, and
// callers asking for a track whose lookup is in flight wait for it and share its result object.
// An empty result ("not found") is kept like any other, so that an unknown song costs one lookup
// per lifetime; failures are not kept, and the next call asks again. Country calls go to the
// wrapped client. Any thread.
class MemoizedApi final : public AbstractApi {
public:
    using Clock = std::chrono::steady_clock;

    // `lifetime` absent: entries never expire. `now` serves tests that control the time. Throws
    // std::invalid_argument "The API instance cannot be null".
    MemoizedApi(std::unique_ptr<AbstractApi> api, std::optional<std::chrono::milliseconds> lifetime,
                std::function<Clock::time_point()> now = &Clock::now);

    // Through the memo.
    std::shared_ptr<SearchResult> search(const TrackIdentity& identity) override;
    // The wrapped client's search, uncached.
    std::shared_ptr<SearchResult> raw_search(const TrackIdentity& identity);

    std::optional<std::string> country() const override;
    void set_country(const std::optional<std::string>& country) override;
    void set_country(std::optional<std::string>&& country) override;
    void abort() override;

protected:
    // Never called: search() does not use it.
    std::shared_ptr<SearchResult> perform(const TrackIdentity& identity) override;

private:
    std::unique_ptr<AbstractApi> m_api;
    ::util::Memoized<std::shared_ptr<SearchResult>(TrackIdentity)> m_memo;
};

// What the application gives every music client: HTTP time-outs and the lifetime of its memo.
struct MusicApiTimeouts {
    std::chrono::milliseconds connect{2000};
    std::chrono::milliseconds read{8000};
    std::chrono::milliseconds write{8000};
    std::chrono::milliseconds cache_lifetime{std::chrono::hours(1)};
};

// Sets the client's user agent and time-outs and wraps it in a memo of the given lifetime.
std::unique_ptr<MemoizedApi> make_memoized_music_api(std::unique_ptr<AbstractHttpJsonApi> client,
                                                     const MusicApiTimeouts& timeouts,
                                                     const std::string& user_agent);

} // namespace api::music
