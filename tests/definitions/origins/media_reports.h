#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/media.h"
#include "support/wait.h"

namespace test::origins {

using MediaList = std::vector<std::shared_ptr<const Media>>;

// The media of `list` whose player has this bundle identifier, or null.
inline std::shared_ptr<const Media> find_media(const MediaList& list, const std::string& bundle_identifier) {
    for (const auto& media : list) {
        if (media->player().identifier.id == bundle_identifier) {
            return media;
        }
    }
    return nullptr;
}

// Every media list an origin or observer reported, in order. Shared with the reporting callbacks, so
// that a late report never meets a dead recorder.
class MediaReports {
public:
    void add(MediaList list) {
        {
            std::lock_guard lock(m_mutex);
            m_lists.push_back(std::move(list));
        }
        m_changed.notify_all();
    }

    std::vector<MediaList> lists() const {
        std::lock_guard lock(m_mutex);
        return m_lists;
    }
    std::size_t size() const {
        std::lock_guard lock(m_mutex);
        return m_lists.size();
    }

    // Waits for a list from index `from` on that satisfies `predicate`; returns its index, or -1.
    int wait_for(const std::function<bool(const MediaList&)>& predicate, std::size_t from = 0,
                 std::chrono::milliseconds timeout = test::default_timeout) const {
        std::unique_lock lock(m_mutex);
        int found = -1;
        m_changed.wait_for(lock, timeout, [&] {
            for (std::size_t i = from; i < m_lists.size(); ++i) {
                if (predicate(m_lists[i])) {
                    found = static_cast<int>(i);
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Waits for a list that holds a media of that player with that title.
    int wait_for_title(const std::string& bundle_identifier, const std::string& title, std::size_t from = 0,
                       std::chrono::milliseconds timeout = test::default_timeout) const {
        return wait_for(
            [&](const MediaList& list) {
                const auto media = find_media(list, bundle_identifier);
                return media != nullptr && media->metadata.title == title;
            },
            from, timeout);
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<MediaList> m_lists;
};

} // namespace test::origins
