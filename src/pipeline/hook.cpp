/*
 * Gives every hook the same gate in front of its work: applies() checks the player number and the
 * player interfaces, and execute() runs execute_impl() only when it passes. Each kind's
 * execute_impl() turns its call operator into the pipeline's keep-or-drop answer. Only Filter can
 * drop an element; every other kind returns true after its call. Amender and Consumer override
 * applies() to accept every element.
 */
#include "pipeline/hook.h"

#include <stdexcept>

namespace pipeline {

const Hook::MediaInterfaces Hook::DesktopMediaInterfaces{MediaInterface::LinMpris, MediaInterface::WinWinRT,
                                                         MediaInterface::MacMediaRemote};
const Hook::MediaInterfaces Hook::WebMediaInterfaces{MediaInterface::WebDomain};
const Hook::MediaInterfaces Hook::AllMediaInterfaces{MediaInterface::LinMpris, MediaInterface::WinWinRT,
                                                     MediaInterface::MacMediaRemote,
                                                     MediaInterface::WebDomain};

// The lambda calls the virtual cancelled() when it runs, so a derived class's override is the one
// called.
Hook::Hook() : m_cancel_callback([this] { cancelled(); }) {}

Hook::Hook(std::function<void()> cancel_callback) : m_cancel_callback(std::move(cancel_callback)) {
    // Refused here because the cancellation path calls the callback without checking it.
    if (!m_cancel_callback) {
        throw std::invalid_argument("the cancelled callback must not be null");
    }
}

Hook::~Hook() = default;

const Hook::MediaInterfaces& Hook::media_interfaces() const {
    // One empty set shared by every hook that does not override; empty means no restriction.
    static const MediaInterfaces none;
    return none;
}

const Hook::PlayerNumbers& Hook::well_known_players() const {
    static const PlayerNumbers none;
    return none;
}

bool Hook::applies(PipelineElement& element) {
    const auto& players = well_known_players();
    if (!players.empty()) {
        // An element without player info passes this check; only a known player outside the set
        // excludes the hook.
        const auto info = element.player_info();
        if (info && !players.contains(info->id())) {
            return false;
        }
    }
    const auto& interfaces = media_interfaces();
    if (interfaces.empty()) {
        return true;
    }
    const auto media = std::as_const(element).media();
    // Once interfaces are restricted, an element with no media or no source is not handled.
    if (!media || !media->source) {
        return false;
    }
    // One matching player is enough. Example: with the restriction {WebDomain}, a source with
    // players on LinMpris and WebDomain applies.
    for (const auto& player : media->source->players) {
        if (interfaces.contains(player.identifier.interface)) {
            return true;
        }
    }
    return false;
}

bool Hook::execute(PipelineElement& element) {
    if (!applies(element)) {
        // A hook that does not apply leaves the element in place, since true means it stays.
        return true;
    }
    return execute_impl(element);
}

bool Tap::execute_impl(PipelineElement& element) {
    (*this)(element);
    return true;
}

bool Filter::execute_impl(PipelineElement& element) {
    // The filter's own answer is the result; false drops the element.
    return (*this)(element);
}

bool Transformer::execute_impl(PipelineElement& element) {
    (*this)(element);
    return true;
}

bool Amender::applies(PipelineElement& /*element*/) {
    return true;
}

bool Amender::execute_impl(PipelineElement& element) {
    (*this)(element);
    return true;
}

bool Consumer::applies(PipelineElement& /*element*/) {
    return true;
}

void Consumer::attributes(const PipelineElement& /*element*/, PipelineAttributesSelector& /*selector*/) {}

void Consumer::amenders(HookSelection& /*selection*/) {}

bool Consumer::execute_impl(PipelineElement& element) {
    (*this)(std::as_const(element));
    return true;
}

} // namespace pipeline
