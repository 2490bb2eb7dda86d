/*
 * Runs the proxy handler as a pipeline amender. The constructor gives the handler a state-changed
 * callback that holds only a weak reference to a shared RunRequest and the hook id. Each pipeline
 * run stores its reference handle in that request, starts the proxy client and amends the media.
 * When the proxy state later changes, the callback uses the stored handle to ask the pipeline to
 * rerun this amender, unless disable() has cleared the request's enabled flag.
 */
#include "definitions/amenders/image_proxy_amender.h"

#include "util/logging.h"

namespace definitions::amenders {

ImageProxyAmender::ImageProxyAmender(Amenders id, std::unique_ptr<api::QuorlMediaAmender> amender)
    : m_id(id),
      m_proxy_handler(std::make_shared<helpers::ProxyHandler>(std::move(amender))) {
    // The weak_ptr keeps the callback from extending RunRequest's lifetime, and an event arriving
    // after the request is gone does nothing.
    m_proxy_handler->on_state_changed([request = std::weak_ptr<RunRequest>(m_run_request), id] {
        if (const auto locked = request.lock()) {
            on_proxy_state_changed(locked, id);
        }
    });
}

// The callback is cleared so that a handler outliving this amender no longer reports to it.
ImageProxyAmender::~ImageProxyAmender() {
    // The consumer may keep the handler longer than this amender lives.
    m_proxy_handler->on_state_changed(nullptr);
}

void ImageProxyAmender::enabled() {
    m_run_request->enabled.store(true);
}

void ImageProxyAmender::disabled() {
    m_run_request->enabled.store(false);
    m_proxy_handler->stop();
}

void ImageProxyAmender::cancelled() {
    m_proxy_handler->stop();
}

void ImageProxyAmender::configured() {
    m_proxy_handler->always_proxy(options().always_proxy);
}

void ImageProxyAmender::operator()(pipeline::PipelineElement& element) {
    {
        // Registered by now: the handle lets proxy events ask this pipeline for a run.
        std::lock_guard lock(m_run_request->mutex);
        // The handle is refreshed on every run, so a rerun always targets the latest registration.
        m_run_request->handle = reference_handle();
    }
    const auto media = element.media();
    try {
        m_proxy_handler->start(*media, options().start_timeout);
    } catch (const std::exception& e) {
        logging::error() << "Proxy: Failed to start client: " << e.what();
        // Returning here skips amend(), so the media is left as it was when the client could not
        // start.
        return;
    } catch (...) {
        logging::error() << "Proxy: Unknown exception in ProxyHandler::start";
        return;
    }
    try {
        m_proxy_handler->amend(*media);
    } catch (const std::exception& e) {
        logging::error() << "Proxy: Failed to use local cover image: " << e.what();
    } catch (...) {
        logging::error() << "Proxy: Unknown exception in ProxyHandler::amend";
    }
}

void ImageProxyAmender::on_proxy_state_changed(const std::shared_ptr<RunRequest>& request, Amenders id) {
    if (!request->enabled.load()) {
        return;
    }
    // The handle is copied under the lock and then used outside it, so request_run is never called
    // while the mutex is held.
    pipeline::PipelineReferenceHandle handle;
    {
        std::lock_guard lock(request->mutex);
        handle = request->handle;
    }
    try {
        handle.request_run(pipeline::HookType::Amender, id);
    } catch (const std::exception& e) {
        logging::error() << "Proxy: Could not ask the pipeline to run again: " << e.what();
    }
}

} // namespace definitions::amenders
