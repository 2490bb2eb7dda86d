#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "api/quorl_media_amender.h"
#include "definitions/amenders/image_proxy_amender_options.h"
#include "definitions/helpers/proxy_handler.h"
#include "definitions/hook_ids.h"
#include "pipeline/hook.h"

namespace definitions::amenders {

// Replaces a media item's cover URL by the published URL of the player's own cover, through the
// proxy handler, and has the pipeline run it again whenever the proxy becomes available or goes
// away. Applies to every player.
class ImageProxyAmender final : public pipeline::ConfigurableAmender<ImageProxyAmenderOptions> {
public:
    // Throws what the proxy handler's constructor throws.
    ImageProxyAmender(Amenders id, std::unique_ptr<api::QuorlMediaAmender> amender);
    ~ImageProxyAmender() override;

    std::size_t id() const override { return static_cast<std::size_t>(m_id); }
    void enabled() override;
    // Stops the client; proxy changes cause no runs until enabled again.
    void disabled() override;
    void cancelled() override;
    void configured() override;

    // On a pipeline job: starts the client when the media needs it, then publishes the cover.
    // Failures are logged and leave the media as it was.
    void operator()(pipeline::PipelineElement& element) override;

    // Shared with the consumers that stop and idle the proxy.
    const std::shared_ptr<helpers::ProxyHandler>& proxy_handler() const noexcept { return m_proxy_handler; }

private:
    // What the handler's state-changed callback needs; it holds no pointer to the amender, which may
    // be gone by the time an event of the client is handled.
    struct RunRequest {
        std::mutex mutex; // guards handle
        pipeline::PipelineReferenceHandle handle;
        std::atomic<bool> enabled{true};
    };

    static void on_proxy_state_changed(const std::shared_ptr<RunRequest>& request, Amenders id);

    const Amenders m_id;
    std::shared_ptr<RunRequest> m_run_request = std::make_shared<RunRequest>();
    std::shared_ptr<helpers::ProxyHandler> m_proxy_handler;
};

} // namespace definitions::amenders
