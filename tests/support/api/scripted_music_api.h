#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/music/abstract_api.h"

namespace test::api {

// A music client whose lookups the test scripts, recording each with the country it ran with.
class ScriptedMusicApi final : public ::api::music::AbstractApi {
public:
    struct Lookup {
        ::api::music::TrackIdentity identity;
        std::optional<std::string> country;
    };
    using Answer =
        std::function<std::shared_ptr<::api::music::SearchResult>(const ::api::music::TrackIdentity&)>;

    // By default every lookup finds one track titled like the query.
    ScriptedMusicApi();

    // Set before the first lookup.
    Answer answer;

    std::vector<Lookup> lookups() const;
    std::size_t lookup_count() const;
    bool aborted() const { return m_aborted.load(); }

    void abort() override { m_aborted = true; }

protected:
    std::shared_ptr<::api::music::SearchResult> perform(const ::api::music::TrackIdentity& identity) override;

private:
    mutable std::mutex m_mutex; // guards m_lookups
    std::vector<Lookup> m_lookups;
    std::atomic<bool> m_aborted{false};
};

// A one-track result.
std::shared_ptr<::api::music::SearchResult> single_track(::api::music::TrackResult track);

} // namespace test::api
