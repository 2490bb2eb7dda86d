#pragma once

namespace definitions::helpers {

// What the consumers need of the content proxy that serves player-supplied cover images: to let
// it go idle when nothing is shown, and to stop it when presence sharing stops. The image proxy
// amender owns the client behind it and shares the handler with the consumers.
// Any thread; neither call waits for a pipeline lock.
class ProxyHandler {
public:
    virtual ~ProxyHandler() = default;

    // Stops the content-proxy client.
    virtual void stop() = 0;
    // Lets the content-proxy client disconnect once its idle time-out has passed.
    virtual void idle() = 0;

protected:
    ProxyHandler() = default;
    ProxyHandler(const ProxyHandler&) = default;
    ProxyHandler& operator=(const ProxyHandler&) = default;
};

} // namespace definitions::helpers
