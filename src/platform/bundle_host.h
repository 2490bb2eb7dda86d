#pragma once

#include <cstdint>

namespace platform {

class NotificationCenter;

// What the program offers the code bundles it loads at run time: on a Mac a framework reaches the
// process's shared services (notification centres and the like) through the system libraries it links;
// this stand-in's bundles link nothing of the program and receive those services from the loader
// instead. A bundle that wants them exports a function `bundle_attach_symbol` of type
// BundleAttachFunction, which the loader calls once, right after loading the bundle's executable.
struct BundleHost {
    std::uint32_t version = 1;
    NotificationCenter* default_center = nullptr;
    NotificationCenter* distributed_center = nullptr;
};

inline constexpr const char* bundle_attach_symbol = "corvala_bundle_attach";
using BundleAttachFunction = void (*)(const BundleHost* host);

} // namespace platform
