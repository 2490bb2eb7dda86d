#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "media/media.h"
#include "media/media_interface.h"
#include "pipeline/hook_type.h"
#include "pipeline/pipeline_element.h"
#include "pipeline/reference_handle.h"
#include "pipeline/selection.h"

namespace pipeline {

class Pipeline;

// The root of everything that plugs into the pipeline. A hook is created by its owner, registered once
// with one pipeline and shared with it. The pipeline never calls one hook from two threads at once:
// every call into its behaviour holds the hook's own pipeline-owned mutex. type() and id() are called
// at any time without that mutex and must return constants.
class Hook {
public:
    using MediaInterfaces = std::unordered_set<MediaInterface>;
    using PlayerNumbers = std::unordered_set<std::uint32_t>;

    static const MediaInterfaces DesktopMediaInterfaces;
    static const MediaInterfaces WebMediaInterfaces;
    static const MediaInterfaces AllMediaInterfaces;

    // The cancel callback defaults to this hook's cancelled().
    Hook();
    // Throws std::invalid_argument "the cancelled callback must not be null" for an empty callback.
    explicit Hook(std::function<void()> cancel_callback);
    virtual ~Hook();

    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;

    virtual HookType type() const = 0;
    virtual std::size_t id() const = 0;
    // The interfaces of the players whose media this hook handles; empty: no restriction.
    virtual const MediaInterfaces& media_interfaces() const;
    // The well-known player numbers (PlayerInfo::id()) this hook handles; empty: no restriction.
    virtual const PlayerNumbers& well_known_players() const;
    virtual bool applies(PipelineElement& element);
    // Called when the hook's effective state flips, with the pipeline's hooks and run-state locks held:
    // they must not call public pipeline operations.
    virtual void enabled() {}
    virtual void disabled() {}
    // The default cancel callback. Runs on a pipeline thread while the hook may be running on another:
    // it must only signal.
    virtual void cancelled() {}

    // execute_impl() when the hook applies to the element, else true (the element stays).
    bool execute(PipelineElement& element);

    // Raised when the pipeline cancels a run while this hook runs; long work may poll it.
    bool cancel_requested() const noexcept { return m_cancel_requested.load(); }

protected:
    virtual bool execute_impl(PipelineElement& element) = 0;

    // A copy of the pipeline's handle once the hook is registered; empty before.
    const PipelineReferenceHandle& reference_handle() const noexcept { return m_reference_handle; }

private:
    friend class Pipeline;

    std::atomic<bool> m_cancel_requested{false};
    std::function<void()> m_cancel_callback;
    PipelineReferenceHandle m_reference_handle;
};

// Observes elements without changing them. Registered and looked up like the other modifiers.
class Tap : public Hook {
public:
    using Hook::Hook;

    HookType type() const override { return HookType::Tap; }
    virtual void operator()(const PipelineElement& element) = 0;

protected:
    bool execute_impl(PipelineElement& element) final;
};

// Decides whether an element stays: false drops it.
class Filter : public Hook {
public:
    using Hook::Hook;

    HookType type() const override { return HookType::Filter; }
    virtual bool operator()(PipelineElement& element) = 0;

protected:
    bool execute_impl(PipelineElement& element) final;
};

// Corrects an element's media in place.
class Transformer : public Hook {
public:
    using Hook::Hook;

    HookType type() const override { return HookType::Transformer; }
    virtual void operator()(PipelineElement& element) = 0;

protected:
    bool execute_impl(PipelineElement& element) final;
};

// Completes an element's media in place for the consumers that select it. Signals a failed amendment
// by throwing.
class Amender : public Hook {
public:
    using Hook::Hook;

    HookType type() const override { return HookType::Amender; }
    bool applies(PipelineElement& element) override;
    virtual void operator()(PipelineElement& element) = 0;

protected:
    bool execute_impl(PipelineElement& element) final;
};

// Publishes media. In every run it chooses media and their amenders from the candidates, ordered by
// its own compare(), and receives each chosen element once its change history shows a change.
class Consumer : public Hook {
public:
    using Hook::Hook;

    HookType type() const override { return HookType::Consumer; }
    bool applies(PipelineElement& element) override;

    // True when a sorts before b. Called without the hook's mutex while candidates are sorted: it must
    // be a strict weak order over immutable data and must not throw.
    virtual bool compare(const Media& a, const Media& b) const = 0;
    // Chooses media (and amenders for them) by calling select() on the offered candidates.
    virtual void media(std::vector<PipelineElementSelector>& selectors) = 0;
    // Names the attributes whose change counts as a new item; nothing selected compares all.
    virtual void attributes(const PipelineElement& element, PipelineAttributesSelector& selector);
    // Declares the amenders this consumer may select; called once at registration, without the
    // hook's mutex. An exception here makes the registration fail.
    virtual void amenders(HookSelection& selection);
    // Receives the final element.
    virtual void operator()(const PipelineElement& element) = 0;

protected:
    bool execute_impl(PipelineElement& element) final;
};

// A consumer ordered by the policy `Order`, a callable (Media const&, Media const&) -> bool.
template <typename Order>
class BaseConsumer : public Consumer {
public:
    using Consumer::Consumer;

    bool compare(const Media& a, const Media& b) const override { return m_order(a, b); }

private:
    [[no_unique_address]] Order m_order{};
};

// The options of a configurable hook. The pipeline changes them only through queued configuration jobs,
// under the hook's own mutex, and calls configured() after each new value was stored; since every
// pipeline call into the hook holds the same mutex, the options never change during such a call.
template <typename O>
class WithHookOptions {
public:
    using options_type = O;

    WithHookOptions() = default;
    explicit WithHookOptions(O options) : m_options(std::move(options)) {}
    virtual ~WithHookOptions() = default;

    virtual void configured() {}

    const O& options() const noexcept { return m_options; }

    // For the configuration job's store step, and for the owner before the hook is registered.
    void set_options(O options) { m_options = std::move(options); }

private:
    O m_options{};
};

// Customisation points of the configuration job for an options type, found next to the type by
// argument-dependent lookup. These defaults never skip a job and store the value as it is.
//   hook_options_unchanged(current, next): true skips the job (nothing stored, no configured(), no run).
//   store_hook_options(target, value): stores `value` with the type's own rules. It must do nothing
//     else: the pipeline also uses it to bring a queued value into its stored form, and storing a
//     stored form again must change nothing.
template <typename O>
bool hook_options_unchanged(const O& /*current*/, const O& /*next*/) {
    return false;
}

template <typename O>
void store_hook_options(WithHookOptions<O>& target, O value) {
    target.set_options(std::move(value));
}

template <typename O>
class ConfigurableAmender : public Amender, public WithHookOptions<O> {
public:
    using Amender::Amender;
};

template <typename O, typename Order>
class ConfigurableConsumer : public BaseConsumer<Order>, public WithHookOptions<O> {
public:
    using BaseConsumer<Order>::BaseConsumer;
};

} // namespace pipeline
