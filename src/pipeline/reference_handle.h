#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "pipeline/hook_type.h"

namespace pipeline {

class Pipeline;

// The handle through which a registered hook asks its pipeline to run again. Every copy shares one
// record; the pipeline clears the record's pointer when it is destroyed, after which requests do nothing.
class PipelineReferenceHandle {
public:
    struct SharedData {
        std::mutex mutex;
        Pipeline* pipeline = nullptr;
    };

    // An empty handle: requests do nothing.
    PipelineReferenceHandle() = default;
    // Throws std::invalid_argument "the pipeline cannot be null".
    explicit PipelineReferenceHandle(Pipeline* pipeline);

    // Marks the hooks of `type` with these ids modified, so that the next run processes them again.
    // Takes the handle's lock, then the pipeline's hooks lock: never call it from inside a call that
    // the pipeline makes into a hook (state callbacks, run calls, configured()). Throws
    // std::invalid_argument "no hook with that ID is registered" for an unknown id.
    void request_run(HookType type, const std::vector<std::size_t>& ids) const;

    template <typename E>
    requires std::is_enum_v<E>
    void request_run(HookType type, E id) const {
        request_run(type, std::vector<std::size_t>{static_cast<std::size_t>(id)});
    }

    // Whether a live pipeline is attached.
    bool attached() const;

private:
    friend class Pipeline;

    void detach() const;

    std::shared_ptr<SharedData> m_data;
};

} // namespace pipeline
