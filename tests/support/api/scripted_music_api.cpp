/*
 * Implements the scripted music client: perform records each lookup with search_country() under a
 * mutex and then returns whatever the answer function gives.
 */
#include "support/api/scripted_music_api.h"

namespace test::api {

// The default answer: a single track whose title copies the query's title.
ScriptedMusicApi::ScriptedMusicApi()
    : answer([](const ::api::music::TrackIdentity& identity) {
          ::api::music::TrackResult track;
          track.title = identity.title;
          return single_track(std::move(track));
      }) {}

std::vector<ScriptedMusicApi::Lookup> ScriptedMusicApi::lookups() const {
    std::lock_guard lock(m_mutex);
    return m_lookups;
}

std::size_t ScriptedMusicApi::lookup_count() const {
    std::lock_guard lock(m_mutex);
    return m_lookups.size();
}

std::shared_ptr<::api::music::SearchResult>
ScriptedMusicApi::perform(const ::api::music::TrackIdentity& identity) {
    {
        std::lock_guard lock(m_mutex);
        // The lock is released before answer runs, so answer may call lookups() without deadlock.
        m_lookups.push_back({identity, search_country()});
    }
    return answer(identity);
}

std::shared_ptr<::api::music::SearchResult> single_track(::api::music::TrackResult track) {
    return std::make_shared<::api::music::SearchResult>(std::move(track));
}

} // namespace test::api
