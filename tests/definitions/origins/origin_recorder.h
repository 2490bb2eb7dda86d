#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "media/media.h"
#include "pipeline/media_origin.h"
#include "support/wait.h"

namespace test::origins {

// Records what an origin reports through the pipeline's two callbacks. Held by a shared pointer that
// the callbacks share, so a late report never meets a dead recorder.
class OriginRecorder : public std::enable_shared_from_this<OriginRecorder> {
public:
    using MediaPtr = std::shared_ptr<const Media>;
    using SourcePtr = std::shared_ptr<const media::MediaSource>;

    pipeline::PipelineMediaOrigin::MediaCallback media_callback() {
        return [self = shared_from_this()](std::vector<MediaPtr> media) {
            {
                std::lock_guard lock(self->m_mutex);
                self->m_media.push_back(std::move(media));
            }
            self->media_reports.increment();
        };
    }
    pipeline::PipelineMediaOrigin::SourceCallback source_callback() {
        return [self = shared_from_this()](std::vector<SourcePtr> sources) {
            {
                std::lock_guard lock(self->m_mutex);
                self->m_sources.push_back(std::move(sources));
            }
            self->source_reports.increment();
        };
    }

    std::vector<std::vector<MediaPtr>> media() const {
        std::lock_guard lock(m_mutex);
        return m_media;
    }
    // The titles of the latest media report; empty before the first.
    std::vector<std::string> latest_titles() const {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> titles;
        if (!m_media.empty()) {
            for (const auto& item : m_media.back()) {
                titles.push_back(item->metadata.title);
            }
        }
        return titles;
    }
    // The bundle identifiers of the latest source report.
    std::vector<std::string> latest_sources() const {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> ids;
        if (!m_sources.empty()) {
            for (const auto& source : m_sources.back()) {
                ids.push_back(source->selected_player().identifier.id);
            }
        }
        return ids;
    }
    int media_report_count() const { return media_reports.value(); }

    test::Counter media_reports;
    test::Counter source_reports;

private:
    mutable std::mutex m_mutex;
    std::vector<std::vector<MediaPtr>> m_media;
    std::vector<std::vector<SourcePtr>> m_sources;
};

} // namespace test::origins
