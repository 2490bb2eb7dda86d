#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/http_limits.h"
#include "api/music/album_cover.h"
#include "api/music/search_result.h"
#include "api/music/track_identity.h"
#include "api/response_parser.h"
#include "api/via_http.h"

namespace api::music {

// A music service's catalogue search. A client implements perform(); search() runs one lookup at a
// time and puts a country set in the meantime into effect at its start, never during a lookup.
//
// Threads: search() from the amender's pool; country(), set_country() and abort() from any thread.
// Lock order: the search mutex, then the settings mutex.
class AbstractApi {
public:
    virtual ~AbstractApi() = default;

    AbstractApi(const AbstractApi&) = delete;
    AbstractApi& operator=(const AbstractApi&) = delete;

    // The lookup, through perform(); what perform() throws passes through. A null or empty() result
    // means that the service knows no such track.
    virtual std::shared_ptr<SearchResult> search(const TrackIdentity& identity);
    // The country that the next search uses: a pending one when set, else the one in effect.
    virtual std::optional<std::string> country() const;
    // The country (storefront) code for later searches; absent is the service's default.
    virtual void set_country(const std::optional<std::string>& country);
    virtual void set_country(std::optional<std::string>&& country);
    // Ends the lookup in flight as soon as possible and makes every later one fail: for shutdown.
    // A client that sends requests through further objects (a token source) passes it on to them.
    virtual void abort() {}

protected:
    AbstractApi() = default;

    // The service-specific lookup, called by search() with the search mutex held. Returns a result
    // built from the answer (SearchResult chooses the best match) or throws.
    virtual std::shared_ptr<SearchResult> perform(const TrackIdentity& identity) = 0;

    // The country in effect, for perform().
    const std::optional<std::string>& search_country() const noexcept { return m_country; }

private:
    std::mutex m_search_mutex;
    mutable std::mutex m_settings_mutex; // guards m_pending_country, and m_country against writes
    std::optional<std::optional<std::string>> m_pending_country;
    std::optional<std::string> m_country; // written under both mutexes
};

// A music client over one HTTPS JSON service: AbstractApi for the search, ViaHttp for the requests.
class AbstractHttpJsonApi : public AbstractApi, public ViaHttp<JsonResponseParser> {
public:
    void abort() override { abort_requests(); }

protected:
    AbstractHttpJsonApi(const std::string& base_url, JsonResponseParser parser, HttpLimits limits = {})
        : ViaHttp<JsonResponseParser>(base_url, std::move(parser), limits) {}
};

// Turns a service's regional track links into region-neutral ones: the pattern is `pattern_template`
// with its "{}" replaced by the lower-cased country ("us" without one), replaced by `replacement`.
struct RegionalLinkRewrite {
    std::optional<std::string> pattern;
    std::string replacement;

    RegionalLinkRewrite(const std::string& pattern_template, std::string replacement,
                        const std::optional<std::string>& country);

    // Replaces the first occurrence of the pattern in `link`.
    void apply(std::string& link) const;
};

// An AlbumCover of edge `size` from a service template: every "{w}" and "{h}" becomes the decimal
// size; any other text of the template, braces included, stays as it is.
AlbumCover make_sized_cover(const std::string& url_template, std::uint64_t size);

} // namespace api::music
