#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "api/quorl_media_amender.h"
#include "definitions/helpers/proxy_control.h"
#include "media/media.h"
#include "pipeline/thread_pool.h"
#include "quorl/client.h"

namespace definitions::helpers {

// Publishes the current media's own cover through the content-proxy client when the media needs it,
// and keeps exactly that one cover published. Reports changes of the proxy's availability through
// the state-changed callback, so that the owner can have the pipeline run again.
//
// Threads: the pipeline's amender jobs (start, amend), the consumers (stop, idle), and a one-thread
// pool of its own on which every event of the client is handled (the client calls its callbacks
// with its own locks held, so they only queue work). The handler lock is held around calls into the
// client except start() and wait_until_ready(); the state-changed callback runs without it.
class ProxyHandler final : public ProxyControl {
public:
    // Throws std::invalid_argument "the amender cannot be null", "the quorl client cannot be null"
    // or "the quorl client may not have any registered content".
    explicit ProxyHandler(std::unique_ptr<api::QuorlMediaAmender> amender);
    // Withdraws every published cover and detaches from the client's callbacks; the client is not
    // stopped. Never on the handler's own pool.
    ~ProxyHandler() override;

    ProxyHandler(const ProxyHandler&) = delete;
    ProxyHandler& operator=(const ProxyHandler&) = delete;

    // Called on the pool thread, without the handler lock; an empty function removes it.
    void on_state_changed(std::function<void()> callback);
    void always_proxy(bool value);

    // Starts the client and waits up to `timeout` for it when the media needs the proxy, else lets
    // the client go idle. Passes the client's exceptions on.
    void start(Media& media, std::chrono::milliseconds timeout);
    // Whether the media's own cover has to be published: it has a cover that is not known to be
    // empty, and always_proxy is set, or its cover URL was only guessed, or it has none.
    bool need_proxy(const Media& media) const;
    // Publishes the media's cover (or reuses the one published for the same cover) and writes its
    // URL into the media; true when the media was changed. Passes the amender's exceptions on.
    bool amend(Media& media);

    void stop() override;
    void idle() override;

private:
    struct ProxiedCover {
        std::shared_ptr<LazyMediaCoverImage> cover;
        api::QuorlAmendResult result;
    };

    void on_proxy_ready();
    void on_proxy_disconnect();
    void on_proxy_failed();
    void on_proxy_served(const std::shared_ptr<quorl::ContentHandle>& handle);
    bool internal_need_proxy(const Media& media) const;

    mutable std::mutex m_mutex; // guards everything below
    bool m_always_proxy = false;
    std::shared_ptr<quorl::IClient> m_client;
    std::unique_ptr<api::QuorlMediaAmender> m_amender;
    bool m_starting = false;
    bool m_failed = false;
    bool m_ready = false;
    std::optional<ProxiedCover> m_proxied_cover;
    std::shared_ptr<quorl::ContentHandle> m_served_handle;
    std::function<void()> m_state_changed;
    pipeline::ThreadPool m_pool;
};

} // namespace definitions::helpers
