#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "media/media_comparator.h"
#include "pipeline/pipeline_element.h"

namespace pipeline {

// Where a consumer declares, at registration, the ids of the amenders it may select.
class HookSelection {
public:
    virtual ~HookSelection() = default;

    virtual void select(std::size_t id) = 0;

    template <typename E>
    requires std::is_enum_v<E>
    void select(E id) { select(static_cast<std::size_t>(id)); }
};

class HookSet final : public HookSelection {
public:
    using HookSelection::select;

    void select(std::size_t id) override { m_ids.insert(id); }
    const std::unordered_set<std::size_t>& ids() const noexcept { return m_ids; }

private:
    std::unordered_set<std::size_t> m_ids;
};

class PostAmenderSelector;

// One choice of a consumer for an element: the amender to run on it (if any) and a callback that runs
// after that amender and may pick follow-up amenders.
struct AmenderSelectionInfo {
    using AfterAmender = std::function<void(PostAmenderSelector&)>;

    std::optional<std::size_t> amender_id;
    AfterAmender after_amender;

    AmenderSelectionInfo() = default;
    AmenderSelectionInfo(std::size_t id, AfterAmender after = {})
        : amender_id(id),
          after_amender(std::move(after)) {}

    template <typename E>
    requires std::is_enum_v<E> AmenderSelectionInfo(E id, AfterAmender after = {})
        : AmenderSelectionInfo(static_cast<std::size_t>(id), std::move(after)) {}
};

// What an after-amender callback receives: which amender ran, whether it succeeded, the element as
// amended, and a way to queue further amenders for the same element. Valid only during the callback.
class PostAmenderSelector {
public:
    using SelectFunction = std::function<void(AmenderSelectionInfo)>;

    PostAmenderSelector(std::size_t amender_id, bool success, std::shared_ptr<PipelineElement> element,
                        SelectFunction select)
        : m_amender_id(amender_id),
          m_success(success),
          m_element(std::move(element)),
          m_select(std::move(select)) {}

    std::size_t amender_id() const noexcept { return m_amender_id; }
    bool success() const noexcept { return m_success; }
    PipelineElement& element() const noexcept { return *m_element; }
    // Queues a follow-up; follow-ups run in the order they were selected, before the next selection.
    void select(AmenderSelectionInfo info) { m_select(std::move(info)); }

private:
    std::size_t m_amender_id;
    bool m_success;
    std::shared_ptr<PipelineElement> m_element;
    SelectFunction m_select;
};

// One candidate offered to a consumer. select() marks the candidate as chosen; an info that names an
// amender also queues that amender for it, in call order. Valid only during the consumer's media() call.
class PipelineElementSelector {
public:
    using SelectFunction = std::function<void(AmenderSelectionInfo)>;

    PipelineElementSelector(std::shared_ptr<PipelineElement> element, SelectFunction select)
        : m_element(std::move(element)),
          m_select(std::move(select)) {}

    PipelineElement& element() const noexcept { return *m_element; }
    const std::shared_ptr<PipelineElement>& element_ptr() const noexcept { return m_element; }
    void select(AmenderSelectionInfo info = {}) const { m_select(std::move(info)); }

private:
    std::shared_ptr<PipelineElement> m_element;
    SelectFunction m_select;
};

// The media attributes a consumer wants compared when the pipeline decides whether its media changed;
// empty means every attribute.
class PipelineAttributesSelector {
public:
    void select(std::size_t attribute) { m_attributes.insert(attribute); }
    void select(media::MediaComparisonAttribute attribute) { select(static_cast<std::size_t>(attribute)); }

    bool empty() const noexcept { return m_attributes.empty(); }
    const std::unordered_set<std::size_t>& attributes() const noexcept { return m_attributes; }

private:
    std::unordered_set<std::size_t> m_attributes;
};

} // namespace pipeline
