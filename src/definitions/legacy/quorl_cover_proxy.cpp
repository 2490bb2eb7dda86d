/*
 * Adapts a content-proxy client and its cover amender to the CoverProxy interface. The constructor
 * checks both and routes the client's ready, disconnect and failed events through handle().
 * handle() records readiness and calls the matching callback that the controller set. Lifecycle
 * calls go straight to the client. publish() wraps the amender's result in a cover whose handle
 * lets withdraw_all_except() recognise the registration to keep. The destructor clears the
 * handlers.
 */
#include "definitions/legacy/quorl_cover_proxy.h"

#include <stdexcept>
#include <utility>

#include "api/proxy_log.h"

namespace presence {

namespace {

// A cover registered with the content proxy.
class QuorlPublishedCover final : public PublishedCover {
public:
    // Holds the amender's result; url() and on_served() both go through its content handle.
    explicit QuorlPublishedCover(api::QuorlAmendResult result) : m_result(std::move(result)) {}

    const std::string& url() const override { return m_result.handle()->url(); }
    void on_served(std::function<void()> callback) override {
        m_result.handle()->on_served(std::move(callback));
    }

    // The identity that withdraw_all_except() compares against the client's registered content.
    const std::shared_ptr<quorl::ContentHandle>& handle() const noexcept { return m_result.handle(); }

private:
    api::QuorlAmendResult m_result;
};

// Runs inside the member initialiser, before m_client is taken from the amender's client().
std::unique_ptr<api::QuorlMediaAmender> require_amender(std::unique_ptr<api::QuorlMediaAmender> amender) {
    if (!amender) {
        throw std::invalid_argument("the amender cannot be null");
    }
    if (!amender->client()) {
        throw std::invalid_argument("the quorl client cannot be null");
    }
    return amender;
}

} // namespace

QuorlCoverProxy::QuorlCoverProxy(std::unique_ptr<api::QuorlMediaAmender> amender,
                                 std::chrono::milliseconds publish_timeout)
    : m_amender(require_amender(std::move(amender))),
      m_client(m_amender->client()),
      m_publish_timeout(publish_timeout) {
    api::use_proxy_log();
    // Each handler captures `this`; the destructor clears them before the object goes away.
    m_client->on_ready([this] { handle(Event::Ready); });
    m_client->on_disconnect([this] { handle(Event::Disconnect); });
    m_client->on_failed([this] { handle(Event::Failed); });
}

QuorlCoverProxy::~QuorlCoverProxy() {
    // The client calls its handlers with its own lock held, which the setters take: none of ours is
    // running once they return.
    m_client->on_ready(nullptr);
    m_client->on_disconnect(nullptr);
    m_client->on_failed(nullptr);
}

void QuorlCoverProxy::handle(Event event) {
    // Any event other than Ready clears readiness before the callback runs, so ready() already
    // shows the new state inside it.
    m_ready = event == Event::Ready;
    Callback callback;
    {
        std::lock_guard lock(m_mutex);
        // Copied under the lock and called outside it, so a callback can call the setters without
        // deadlocking.
        callback = event == Event::Ready        ? m_on_ready
                   : event == Event::Disconnect ? m_on_disconnect
                                                : m_on_failed;
    }
    if (callback) {
        callback();
    }
}

void QuorlCoverProxy::start() {
    m_client->start();
}

void QuorlCoverProxy::stop() {
    // Cleared at once rather than waiting for a disconnect event from the client.
    m_ready = false;
    m_client->stop();
}

void QuorlCoverProxy::terminate() {
    m_ready = false;
    m_client->terminate();
}

void QuorlCoverProxy::idle() {
    m_client->idle();
}

bool QuorlCoverProxy::ready() {
    return m_ready;
}

void QuorlCoverProxy::wait_until_ready(std::chrono::milliseconds timeout) {
    m_client->wait_until_ready(timeout);
}

void QuorlCoverProxy::on_ready(Callback callback) {
    std::lock_guard lock(m_mutex);
    m_on_ready = std::move(callback);
}

void QuorlCoverProxy::on_disconnect(Callback callback) {
    std::lock_guard lock(m_mutex);
    m_on_disconnect = std::move(callback);
}

void QuorlCoverProxy::on_failed(Callback callback) {
    std::lock_guard lock(m_mutex);
    m_on_failed = std::move(callback);
}

std::shared_ptr<PublishedCover> QuorlCoverProxy::publish(const Media& media) {
    // If get() throws, no cover object is created.
    return std::make_shared<QuorlPublishedCover>(m_amender->get(media, m_publish_timeout));
}

void QuorlCoverProxy::withdraw_all_except(const std::shared_ptr<PublishedCover>& kept) {
    // A cover from elsewhere yields a null keep, and then every registered handle is unregistered.
    const auto* ours = dynamic_cast<const QuorlPublishedCover*>(kept.get());
    const auto keep = ours != nullptr ? ours->handle() : nullptr;
    for (const auto& handle : m_client->content()) {
        // Handles are compared as shared pointers, by identity.
        if (handle != keep) {
            m_client->unregister_content(handle);
        }
    }
}

} // namespace presence
