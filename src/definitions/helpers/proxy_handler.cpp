#include "definitions/helpers/proxy_handler.h"

#include <stdexcept>

namespace definitions::helpers {

ProxyHandler::ProxyHandler(std::unique_ptr<api::QuorlMediaAmender> amender) : m_amender(std::move(amender)) {
    if (!m_amender) {
        throw std::invalid_argument("the amender cannot be null");
    }
    m_client = m_amender->client();
    if (!m_client) {
        throw std::invalid_argument("the quorl client cannot be null");
    }
    if (!m_client->content().empty()) {
        throw std::invalid_argument("the quorl client may not have any registered content");
    }
    m_pool.set_threads(1);
    m_client->on_ready([this] { m_pool.enqueue([this] { on_proxy_ready(); }); });
    m_client->on_disconnect([this] { m_pool.enqueue([this] { on_proxy_disconnect(); }); });
    m_client->on_failed([this] { m_pool.enqueue([this] { on_proxy_failed(); }); });
}

ProxyHandler::~ProxyHandler() {
    {
        std::lock_guard lock(m_mutex);
        try {
            if (m_proxied_cover.has_value()) {
                m_proxied_cover->result.handle()->on_served(nullptr);
            }
            for (const auto& handle : m_client->content()) {
                m_client->unregister_content(handle);
            }
        } catch (const std::exception&) {
            // The client refused: nothing of ours is left to withdraw.
        }
        // The client calls these with its own lock held, which the setters take: no call of ours
        // is in flight once they return.
        m_client->on_ready(nullptr);
        m_client->on_disconnect(nullptr);
        m_client->on_failed(nullptr);
    }
    // Runs what is queued (the events need this object's members, which are still alive).
    m_pool.stop();
}

void ProxyHandler::on_state_changed(std::function<void()> callback) {
    std::lock_guard lock(m_mutex);
    m_state_changed = std::move(callback);
}

void ProxyHandler::always_proxy(bool value) {
    std::lock_guard lock(m_mutex);
    m_always_proxy = value;
}

bool ProxyHandler::need_proxy(const Media& media) const {
    std::lock_guard lock(m_mutex);
    return internal_need_proxy(media);
}

bool ProxyHandler::internal_need_proxy(const Media& media) const {
    if (!media.cover_image) {
        return false;
    }
    if (media.cover_image->loaded() && media.cover_image->get()->data.empty()) {
        return false;
    }
    return m_always_proxy || media.cover_url_guessed || !media.cover_url.has_value();
}

void ProxyHandler::start(Media& media, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    if (m_failed) {
        return;
    }
    if (!internal_need_proxy(media)) {
        m_client->idle();
        return;
    }
    if (m_starting) {
        return; // another call is waiting already
    }
    m_starting = true;
    lock.unlock();
    try {
        m_client->start();
        m_client->wait_until_ready(timeout);
    } catch (...) {
        lock.lock();
        m_starting = false;
        throw;
    }
    lock.lock();
    m_starting = false;
    // The client's ready event reaches on_proxy_ready later, on the pool: seen here already, it
    // changes nothing any more.
    m_ready = true;
}

bool ProxyHandler::amend(Media& media) {
    std::lock_guard lock(m_mutex);
    if (m_failed) {
        return false;
    }
    const auto kept = m_proxied_cover.has_value() ? m_proxied_cover->result.handle() : nullptr;
    for (const auto& handle : m_client->content()) {
        if (handle != kept) {
            m_client->unregister_content(handle);
        }
    }
    if (!m_client->running() || !internal_need_proxy(media) || !media.cover_image) {
        return false;
    }
    if (m_proxied_cover.has_value() && m_proxied_cover->cover &&
        *m_proxied_cover->cover == *media.cover_image && m_client->is_registered(kept)) {
        m_proxied_cover->result.apply(media);
        m_client->idle(false);
        return true;
    }
    // A timeout of 0: registers only when the client is ready already.
    auto result = m_amender->get(media, std::chrono::milliseconds{0});
    result.apply(media);
    const auto handle = result.handle();
    m_proxied_cover = ProxiedCover{media.cover_image, std::move(result)};
    m_served_handle.reset();
    // Not the handle itself: the handle keeps its callback, and must not keep itself.
    handle->on_served([this, weak = std::weak_ptr<quorl::ContentHandle>(handle)] {
        m_pool.enqueue([this, weak] {
            if (const auto served = weak.lock()) {
                on_proxy_served(served);
            }
        });
    });
    return true;
}

void ProxyHandler::stop() {
    std::lock_guard lock(m_mutex);
    m_client->stop();
}

void ProxyHandler::idle() {
    std::lock_guard lock(m_mutex);
    m_client->idle();
}

void ProxyHandler::on_proxy_ready() {
    std::unique_lock lock(m_mutex);
    const bool changed = !m_ready;
    m_ready = true;
    if (m_starting || !changed) {
        return; // the waiting start() sees it, or start() saw it already
    }
    auto callback = m_state_changed;
    lock.unlock();
    if (callback) {
        callback();
    }
}

void ProxyHandler::on_proxy_disconnect() {
    std::unique_lock lock(m_mutex);
    // The client has forgotten its content already.
    m_proxied_cover.reset();
    m_served_handle.reset();
    if (!m_ready) {
        return;
    }
    m_ready = false;
    auto callback = m_state_changed;
    lock.unlock();
    if (callback) {
        callback();
    }
}

void ProxyHandler::on_proxy_failed() {
    std::lock_guard lock(m_mutex);
    m_failed = true;
}

void ProxyHandler::on_proxy_served(const std::shared_ptr<quorl::ContentHandle>& handle) {
    std::lock_guard lock(m_mutex);
    if (m_proxied_cover.has_value() && m_proxied_cover->result.handle() == handle) {
        m_served_handle = handle;
    }
}

} // namespace definitions::helpers
