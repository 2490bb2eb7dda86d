/*
 * Runs a client's lookups one at a time with country changes deferred to the next search, rewrites
 * regional links, and fills cover-size templates. set_country() only records a pending value under
 * the settings mutex. search() holds the search mutex for the whole of perform() and takes the
 * settings mutex only briefly, to put the pending value into effect.
 */
#include "api/music/abstract_api.h"

#include <fmt/format.h>

#include "util/string.h"

namespace api::music {

std::shared_ptr<SearchResult> AbstractApi::search(const TrackIdentity& identity) {
    std::lock_guard search_lock(m_search_mutex);
    {
        std::lock_guard settings_lock(m_settings_mutex);
        // The outer optional marks a pending change; an engaged nullopt switches back to the
        // service default.
        if (m_pending_country) {
            m_country = std::move(*m_pending_country);
            m_pending_country.reset();
        }
    }
    return perform(identity);
}

std::optional<std::string> AbstractApi::country() const {
    std::lock_guard lock(m_settings_mutex);
    return m_pending_country ? *m_pending_country : m_country;
}

void AbstractApi::set_country(const std::optional<std::string>& country) {
    std::lock_guard lock(m_settings_mutex);
    m_pending_country = country;
}

void AbstractApi::set_country(std::optional<std::string>&& country) {
    std::lock_guard lock(m_settings_mutex);
    m_pending_country = std::move(country);
}

// Example: the template "/{}/" with country "DE" gives the pattern "/de/".
RegionalLinkRewrite::RegionalLinkRewrite(const std::string& pattern_template, std::string replacement_,
                                         const std::optional<std::string>& country)
    : pattern(
          fmt::format(fmt::runtime(pattern_template), country ? ::util::string::as_lower(*country) : "us")),
      replacement(std::move(replacement_)) {}

void RegionalLinkRewrite::apply(std::string& link) const {
    if (pattern) {
        ::util::string::replace_first(link, *pattern, replacement);
    }
}

AlbumCover make_sized_cover(const std::string& url_template, std::uint64_t size) {
    const auto edge = std::to_string(size);
    std::string url;
    url.reserve(url_template.size());
    // Example: "a/{w}x{h}.jpg" with size 300 gives "a/300x300.jpg". The i += 2 plus the loop's own
    // step skips the three-character placeholder.
    for (std::size_t i = 0; i < url_template.size(); ++i) {
        const std::string_view rest = std::string_view(url_template).substr(i);
        if (rest.starts_with("{w}") || rest.starts_with("{h}")) {
            url += edge;
            i += 2;
        } else {
            url += url_template[i];
        }
    }
    return AlbumCover(std::move(url), size);
}

} // namespace api::music
