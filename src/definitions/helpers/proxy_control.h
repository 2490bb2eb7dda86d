#pragma once

namespace definitions::helpers {

// What the consumers need of the content proxy that serves player-supplied cover images: to let
// it go idle when nothing is shown, and to stop it when presence sharing stops. The proxy handler
// (proxy_handler.h) implements it; the image proxy amender owns that handler and shares it with
// the consumers. Any thread; neither call waits for a pipeline lock.
class ProxyControl {
public:
    virtual ~ProxyControl() = default;

    // Stops the content-proxy client.
    virtual void stop() = 0;
    // Lets the content-proxy client disconnect once its idle time-out has passed.
    virtual void idle() = 0;

protected:
    ProxyControl() = default;
    ProxyControl(const ProxyControl&) = default;
    ProxyControl& operator=(const ProxyControl&) = default;
};

} // namespace definitions::helpers
