/*
 * Puts a time-limited memo in front of a music client. search goes through util::Memoized, whose
 * loader is raw_search, a direct call to the wrapped client; country calls and abort bypass the
 * memo and go straight to that client. make_memoized_music_api first applies the user agent and
 * HTTP time-outs to an HTTP client, then wraps it.
 */
#include "api/music/memoized_api.h"

#include <stdexcept>

namespace api::music {

namespace {

// Runs in the member initializer list, so a null client throws before the memo is built.
std::unique_ptr<AbstractApi> require_api(std::unique_ptr<AbstractApi> api) {
    if (!api) {
        throw std::invalid_argument("The API instance cannot be null");
    }
    return api;
}

} // namespace

// The loader captures this; m_api is declared before m_memo, so it is initialized and checked
// first.
MemoizedApi::MemoizedApi(std::unique_ptr<AbstractApi> api, std::optional<std::chrono::milliseconds> lifetime,
                         std::function<Clock::time_point()> now)
    : m_api(require_api(std::move(api))),
      m_memo([this](const TrackIdentity& identity) { return raw_search(identity); }, lifetime,
             std::move(now)) {}

std::shared_ptr<SearchResult> MemoizedApi::search(const TrackIdentity& identity) {
    return m_memo(identity);
}

std::shared_ptr<SearchResult> MemoizedApi::raw_search(const TrackIdentity& identity) {
    return m_api->search(identity);
}

std::optional<std::string> MemoizedApi::country() const {
    return m_api->country();
}

void MemoizedApi::set_country(const std::optional<std::string>& country) {
    m_api->set_country(country);
}

void MemoizedApi::set_country(std::optional<std::string>&& country) {
    m_api->set_country(std::move(country));
}

void MemoizedApi::abort() {
    m_api->abort();
}

// Unreachable through search, which is overridden to use the memo.
std::shared_ptr<SearchResult> MemoizedApi::perform(const TrackIdentity& /*identity*/) {
    return nullptr;
}

std::unique_ptr<MemoizedApi> make_memoized_music_api(std::unique_ptr<AbstractHttpJsonApi> client,
                                                     const MusicApiTimeouts& timeouts,
                                                     const std::string& user_agent) {
    // A null client skips configuration; the MemoizedApi constructor then throws
    // std::invalid_argument.
    if (client) {
        client->set_user_agent(user_agent);
        // The limits are copied so that fields other than the three time-outs, such as the
        // deadline, keep their current values.
        auto limits = client->limits();
        limits.connect_timeout = timeouts.connect;
        limits.read_timeout = timeouts.read;
        limits.write_timeout = timeouts.write;
        client->set_limits(limits);
    }
    return std::make_unique<MemoizedApi>(std::move(client), timeouts.cache_lifetime);
}

} // namespace api::music
