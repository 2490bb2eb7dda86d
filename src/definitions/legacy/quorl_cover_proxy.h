#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "api/quorl_media_amender.h"
#include "definitions/legacy/cover_proxy.h"
#include "quorl/client.h"

namespace presence {

// The legacy controller's content proxy: a content-proxy client and the cover amender that
// publishes over it. Constructing it routes the content-proxy library's lines into the program's log
// (api/proxy_log.h).
//
// Threads: any. The client calls this object's handlers with its own locks held; they only record
// the state and pass the event on to the controller's callbacks, which must only hand work on.
class QuorlCoverProxy final : public CoverProxy {
public:
    // The amender's client must not have been started yet: its readiness is followed from its
    // events. `publish_timeout` bounds each publication's wait for a ready session; the greatest
    // value means the client's own connect timeout. Throws std::invalid_argument "the amender cannot
    // be null" or "the quorl client cannot be null".
    explicit QuorlCoverProxy(std::unique_ptr<api::QuorlMediaAmender> amender,
                             std::chrono::milliseconds publish_timeout = std::chrono::milliseconds::max());
    // Detaches from the client's events; the client is neither stopped nor terminated.
    ~QuorlCoverProxy() override;

    QuorlCoverProxy(const QuorlCoverProxy&) = delete;
    QuorlCoverProxy& operator=(const QuorlCoverProxy&) = delete;

    void start() override;
    void stop() override;
    void terminate() override;
    void idle() override;
    bool ready() override;
    void wait_until_ready(std::chrono::milliseconds timeout) override;

    void on_ready(Callback callback) override;
    void on_disconnect(Callback callback) override;
    void on_failed(Callback callback) override;

    // Passes the amender's and the client's exceptions on; nothing is published then.
    std::shared_ptr<PublishedCover> publish(const Media& media) override;
    // Covers this object did not publish count as not kept.
    void withdraw_all_except(const std::shared_ptr<PublishedCover>& kept) override;

private:
    enum class Event { Ready, Disconnect, Failed };
    void handle(Event event);

    std::unique_ptr<api::QuorlMediaAmender> m_amender;
    std::shared_ptr<quorl::IClient> m_client;
    const std::chrono::milliseconds m_publish_timeout;
    std::atomic<bool> m_ready{false};
    std::mutex m_mutex; // guards the callbacks; a leaf
    Callback m_on_ready;
    Callback m_on_disconnect;
    Callback m_on_failed;
};

} // namespace presence
