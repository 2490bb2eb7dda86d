#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "media/media.h"

namespace presence {

// A player's own cover, published through the content proxy under a public URL.
class PublishedCover {
public:
    virtual ~PublishedCover() = default;
    virtual const std::string& url() const = 0;
    // `callback` runs on the proxy's threads each time the cover was fetched; it must only hand work
    // on. Replaces an earlier one.
    virtual void on_served(std::function<void()> callback) = 0;
};

// What the legacy presence controller needs of the content proxy: the client's session and the cover
// amender that publishes over it. Any thread; the callbacks run on the proxy's threads and must only
// hand work on.
class CoverProxy {
public:
    using Callback = std::function<void()>;

    virtual ~CoverProxy() = default;

    virtual void start() = 0;
    // Ends the session and withdraws every cover.
    virtual void stop() = 0;
    // Like stop(), aborting the connection.
    virtual void terminate() = 0;
    // Lets the session end once it has been idle for its time-out.
    virtual void idle() = 0;
    virtual bool ready() = 0;
    // Throws when the session is not ready within `timeout`.
    virtual void wait_until_ready(std::chrono::milliseconds timeout) = 0;

    virtual void on_ready(Callback callback) = 0;
    virtual void on_disconnect(Callback callback) = 0;
    // The proxy cannot be used again before the program restarts.
    virtual void on_failed(Callback callback) = 0;

    // Publishes the media item's own cover image. Throws when it has none or it cannot be published.
    virtual std::shared_ptr<PublishedCover> publish(const Media& media) = 0;
    // Withdraws every published cover but `kept` (which may be null).
    virtual void withdraw_all_except(const std::shared_ptr<PublishedCover>& kept) = 0;
};

} // namespace presence
