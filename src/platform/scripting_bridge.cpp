/*
 * Simulates scriptable applications. A process-wide registry maps each installed bundle identifier
 * to an ApplicationState, which holds a value tree, read counters and a permission setting under
 * its own mutex. Application and Reference share that state. A Reference is a list of property,
 * element-array and index steps, which get resolves against the tree after counting the read,
 * calling an optional hook and checking with Workspace that the application runs. The simulation
 * side sets and removes values by slash-separated paths, launches and terminates through
 * Workspace, and controls what determine_permission_to_automate answers and how long it waits.
 */
#include "platform/scripting_bridge.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>

#include <QBuffer>
#include <QImageWriter>

#include "platform/apple_events.h"
#include "platform/bundle.h"
#include "platform/detail/deadline.h"
#include "platform/scripting_simulation.h"
#include "platform/workspace.h"

namespace platform::scripting {

namespace detail {

// A node may hold a value and children: properties keyed by code, and element arrays whose
// positions are the indexes in paths.
struct Node {
    std::optional<Object> value;
    std::map<FourCharCode, std::unique_ptr<Node>> properties;
    std::map<FourCharCode, std::vector<std::unique_ptr<Node>>> elements;
};

struct ApplicationState {
    ApplicationState(std::string identifier, std::optional<std::string> name)
        : bundle_identifier(std::move(identifier)),
          executable_name(std::move(name)) {}

    const std::string bundle_identifier;
    const std::optional<std::string> executable_name;

    // Guards every field below that can change; the two const identity fields are read without it.
    mutable std::mutex mutex;
    std::condition_variable permission_changed;
    bool installed = true;
    Node root;
    // std::less<> lets get_count look up a string_view without building a string.
    std::map<std::string, int, std::less<>> get_counts;
    simulation::SimulatedApplication::GetHook get_hook;
    // The answer that permission checks give until set_automation_permission changes it.
    std::int32_t permission_status = apple_events::event_would_require_user_consent;
    std::chrono::milliseconds permission_delay{0};
    // Increased on each new permission setting, so that waiting checks can tell the setting
    // changed.
    std::uint64_t permission_generation = 0;
    int permission_checks = 0;
    // Checks currently waiting; max_waiting_checks keeps the highest value it has reached.
    int waiting_checks = 0;
    int max_waiting_checks = 0;
    // Zero until launch; terminate sets it back to zero.
    std::int32_t process_identifier = 0;

    // After this, get and is_running give nothing, and permission checks that are waiting wake up
    // and end.
    void uninstall() {
        std::lock_guard lock(mutex);
        installed = false;
        permission_changed.notify_all();
    }
};

} // namespace detail

namespace {

using detail::ApplicationState;
using detail::Node;
using Step = Reference::Step;

// Bundle identifier to installed application. Lock order: the registry before an application's mutex.
std::mutex registry_mutex;
std::map<std::string, std::shared_ptr<ApplicationState>, std::less<>> registry;

// parse_path rejects indexes at or above this, so set can grow an element array to at most 1024
// entries.
constexpr std::uint64_t max_simulated_index = 1024;

// Example: "abcd/efgh[2]" gives Property abcd, ElementArray efgh, Index 2. An empty path, a
// trailing slash or a doubled slash produces a segment shorter than four bytes and throws, so the
// result is never empty.
std::vector<Step> parse_path(std::string_view path) {
    const auto malformed = [&] {
        return std::invalid_argument("Malformed property path: " + std::string(path));
    };
    std::vector<Step> steps;
    std::size_t start = 0;
    // Uses <= so that the segment after the last slash is read; start passes the end only after a
    // segment that reached the end of the text.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const auto segment = path.substr(start, end - start);
        if (segment.size() < 4) {
            throw malformed();
        }
        const FourCharCode code = four_char_code(segment.substr(0, 4));
        if (segment.size() == 4) {
            steps.push_back({Step::Type::Property, code});
        } else {
            const auto index_text = segment.substr(4);
            // At least one character must sit between the brackets, so "[]" alone or a missing
            // bracket is malformed.
            if (index_text.size() < 3 || index_text.front() != '[' || index_text.back() != ']') {
                throw malformed();
            }
            std::uint64_t index = 0;
            const auto digits = index_text.substr(1, index_text.size() - 2);
            const auto [rest, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
            // from_chars must consume every digit, so signs, spaces, trailing text and values too
            // large for uint64 all throw, as does any index of 1024 or more.
            if (error != std::errc() || rest != digits.data() + digits.size() ||
                index >= max_simulated_index) {
                throw malformed();
            }
            steps.push_back({Step::Type::ElementArray, code});
            steps.push_back({Step::Type::Index, index});
        }
        start = end + 1;
    }
    return steps;
}

// Turns steps back into a path: an ElementArray writes "code[]", and a following Index replaces
// that "[]" with "[n]". Steps abcd, efgh[], 2 give "abcd/efgh[2]"; a path that ends on an element
// array keeps its "[]".
std::string write_path(const std::vector<Step>& steps) {
    std::string path;
    for (const auto& step : steps) {
        switch (step.type) {
        case Step::Type::Property:
        case Step::Type::ElementArray:
            if (!path.empty()) {
                path += '/';
            }
            path += four_char_code_text(static_cast<FourCharCode>(step.value));
            if (step.type == Step::Type::ElementArray) {
                path += "[]";
            }
            break;
        case Step::Type::Index:
            // A trailing "[]" belongs to the element array that this index selects.
            if (path.size() >= 2 && path.ends_with("[]")) {
                path.resize(path.size() - 2);
            }
            path += '[';
            path += std::to_string(step.value);
            path += ']';
            break;
        }
    }
    return path;
}

// The node the steps lead to, or null when there is none or they end on an element array.
const Node* resolve(const Node& root, const std::vector<Step>& steps) {
    const Node* node = &root;
    // Set only between an ElementArray step and its Index.
    const std::vector<std::unique_ptr<Node>>* array = nullptr;
    for (const auto& step : steps) {
        switch (step.type) {
        case Step::Type::Property: {
            auto it = node->properties.find(static_cast<FourCharCode>(step.value));
            if (it == node->properties.end()) {
                return nullptr;
            }
            node = it->second.get();
            break;
        }
        case Step::Type::ElementArray: {
            auto it = node->elements.find(static_cast<FourCharCode>(step.value));
            if (it == node->elements.end()) {
                return nullptr;
            }
            array = &it->second;
            // No node exists until an index is chosen, so steps that end here yield null.
            node = nullptr;
            break;
        }
        case Step::Type::Index:
            // An index with no array just before it, or one past the array's end, finds nothing.
            if (array == nullptr || step.value >= array->size()) {
                return nullptr;
            }
            node = (*array)[step.value].get();
            array = nullptr;
            break;
        }
    }
    return node;
}

// Returns a shared pointer, so the caller can keep using the state after the registry lock is
// released, even if the application is uninstalled meanwhile.
std::shared_ptr<ApplicationState> find_installed(std::string_view bundle_identifier) {
    std::lock_guard lock(registry_mutex);
    auto it = registry.find(bundle_identifier);
    return it == registry.end() ? nullptr : it->second;
}

} // namespace

// Packs the bytes big-endian: bytes 0x61 0x62 0x63 0x64 give 0x61626364.
FourCharCode four_char_code(std::string_view text) {
    if (text.size() != 4) {
        throw std::invalid_argument("A four-character code needs exactly four bytes");
    }
    FourCharCode code = 0;
    for (char c : text) {
        // The uint8_t cast stops bytes above 0x7F from sign-extending into the upper bits where
        // char is signed.
        code = (code << 8) | static_cast<std::uint8_t>(c);
    }
    return code;
}

std::string four_char_code_text(FourCharCode code) {
    std::string text(4, '\0');
    for (int i = 0; i < 4; ++i) {
        // Byte i comes from bits 24 - 8i upward, so this reverses four_char_code exactly.
        text[static_cast<std::size_t>(i)] = static_cast<char>((code >> (8 * (3 - i))) & 0xFF);
    }
    return text;
}

// A null image and a failed encode both give empty bytes.
Bytes encode_jpeg(const QImage& image) {
    if (image.isNull()) {
        return {};
    }
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    if (!writer.write(image)) {
        return {};
    }
    return Bytes(encoded.begin(), encoded.end());
}

// Objects

Object::Object(Kind kind, std::variant<std::string, std::int64_t, double, std::shared_ptr<const Bytes>,
                                       FourCharCode, std::shared_ptr<const ImageValue>>
                              storage)
    : m_kind(kind),
      m_storage(std::move(storage)) {}

Object Object::text(std::string text) {
    return Object(Kind::Text, std::move(text));
}

Object Object::integer(std::int64_t number) {
    return Object(Kind::Integer, number);
}

Object Object::real(double number) {
    return Object(Kind::Real, number);
}

Object Object::data(Bytes bytes) {
    // Held through a shared pointer to const, so copies of an Object share one byte vector.
    return Object(Kind::Data, std::make_shared<const Bytes>(std::move(bytes)));
}

Object Object::type_code(FourCharCode code) {
    return Object(Kind::TypeCode, code);
}

Object Object::enum_code(FourCharCode code) {
    return Object(Kind::EnumCode, code);
}

Object Object::image(QImage pixels) {
    // The image's size defaults to its pixel dimensions.
    const QSizeF size(pixels.size());
    return image(std::move(pixels), size);
}

Object Object::image(QImage pixels, QSizeF size) {
    return Object(Kind::Image, std::make_shared<const ImageValue>(ImageValue{std::move(pixels), size}));
}

const std::string* Object::string() const {
    return m_kind == Kind::Text ? std::get_if<std::string>(&m_storage) : nullptr;
}

// Only enum codes and numbers convert here; text gives nullopt and is read through string()
// instead.
std::optional<std::string> Object::string_value() const {
    switch (m_kind) {
    case Kind::EnumCode:
        return four_char_code_text(std::get<FourCharCode>(m_storage));
    case Kind::Integer:
        return std::to_string(std::get<std::int64_t>(m_storage));
    case Kind::Real: {
        std::array<char, 64> text{};
        // to_chars without a format writes the shortest text that reads back as the same double;
        // 64 bytes is more than any such text needs.
        const auto result =
            std::to_chars(text.data(), text.data() + text.size(), std::get<double>(m_storage));
        return std::string(text.data(), result.ptr);
    }
    default:
        return std::nullopt;
    }
}

std::optional<std::int32_t> Object::int_value() const {
    constexpr auto low = std::numeric_limits<std::int32_t>::min();
    constexpr auto high = std::numeric_limits<std::int32_t>::max();
    if (m_kind == Kind::Integer) {
        // Out-of-range integers saturate: 5000000000 gives 2147483647.
        return static_cast<std::int32_t>(
            std::clamp<std::int64_t>(std::get<std::int64_t>(m_storage), low, high));
    }
    if (m_kind == Kind::Real) {
        const double real = std::get<double>(m_storage);
        if (std::isnan(real)) {
            return 0;
        }
        // Reals truncate toward zero and then saturate: -2.9 gives -2 and 1e12 gives 2147483647.
        // NaN is handled above because clamp cannot order it.
        return static_cast<std::int32_t>(std::clamp(std::trunc(real), double(low), double(high)));
    }
    return std::nullopt;
}

std::optional<double> Object::double_value() const {
    if (m_kind == Kind::Integer) {
        return static_cast<double>(std::get<std::int64_t>(m_storage));
    }
    if (m_kind == Kind::Real) {
        return std::get<double>(m_storage);
    }
    return std::nullopt;
}

std::optional<float> Object::float_value() const {
    auto real = double_value();
    // Integers and reals both convert, through double_value.
    return real ? std::optional<float>(static_cast<float>(*real)) : std::nullopt;
}

const Bytes* Object::data() const {
    return m_kind == Kind::Data ? std::get<std::shared_ptr<const Bytes>>(m_storage).get() : nullptr;
}

std::optional<FourCharCode> Object::type_code_value() const {
    if (m_kind == Kind::TypeCode) {
        return std::get<FourCharCode>(m_storage);
    }
    return std::nullopt;
}

const ImageValue* Object::image() const {
    return m_kind == Kind::Image ? std::get<std::shared_ptr<const ImageValue>>(m_storage).get() : nullptr;
}

// References

Reference::Reference(std::shared_ptr<ApplicationState> application, std::vector<Step> steps, bool missing)
    : m_application(std::move(application)),
      m_steps(std::move(steps)),
      m_missing(missing) {}

// Once missing, a reference stays missing through every later step. A step in the wrong place also
// makes a missing reference with no steps, which get always rejects.
Reference Reference::then(Step step, bool allowed) const {
    if (m_missing || !allowed) {
        return Reference(m_application, {}, true);
    }
    auto steps = m_steps;
    steps.push_back(step);
    return Reference(m_application, std::move(steps), false);
}

Reference Reference::property(FourCharCode code) const {
    // A property may follow the root or an object, but not an element array, which first needs an
    // index.
    const bool on_object = m_steps.empty() || m_steps.back().type != Step::Type::ElementArray;
    return then({Step::Type::Property, code}, on_object);
}

Reference Reference::element_array(FourCharCode code) const {
    const bool on_object = m_steps.empty() || m_steps.back().type != Step::Type::ElementArray;
    return then({Step::Type::ElementArray, code}, on_object);
}

Reference Reference::at(std::uint64_t index) const {
    // An index is allowed only directly after an element array.
    const bool on_array = !m_steps.empty() && m_steps.back().type == Step::Type::ElementArray;
    return then({Step::Type::Index, index}, on_array);
}

std::string Reference::path() const {
    return write_path(m_steps);
}

std::optional<Object> Reference::get() const {
    // Rejects missing references, the root itself, and paths that end on an element array, all
    // before touching the state.
    if (m_missing || m_steps.empty() || m_steps.back().type == Step::Type::ElementArray || !m_application) {
        return std::nullopt;
    }
    const std::string read_path = path();
    simulation::SimulatedApplication::GetHook hook;
    int read_number = 0;
    {
        std::lock_guard lock(m_application->mutex);
        if (!m_application->installed) {
            return std::nullopt;
        }
        // Counts per path even when the read then finds nothing. The hook receives this count, so
        // the first read of a path is 1.
        read_number = ++m_application->get_counts[read_path];
        hook = m_application->get_hook;
    }
    // Runs without the mutex, so the hook may call back into the simulation, for example to change
    // values or to terminate the application.
    if (hook) {
        hook(read_path, read_number);
    }
    // Checked after the hook, so a hook that terminates the application makes this read return
    // nothing.
    if (!Workspace::shared().is_running(m_application->bundle_identifier)) {
        return std::nullopt;
    }
    std::lock_guard lock(m_application->mutex);
    // Checked again because the application may have been uninstalled while the lock was released.
    if (!m_application->installed) {
        return std::nullopt;
    }
    const Node* node = resolve(m_application->root, m_steps);
    if (node == nullptr) {
        return std::nullopt;
    }
    // Copies the value out under the lock. A node made only as the parent of another has no value
    // and gives nullopt.
    return node->value;
}

// Applications

Application::Application(std::shared_ptr<ApplicationState> state) : m_state(std::move(state)) {}

std::shared_ptr<Application> Application::with_bundle_identifier(std::string_view bundle_identifier) {
    auto state = find_installed(bundle_identifier);
    // Null when no application with that identifier is installed.
    return state ? std::make_shared<Application>(std::move(state)) : nullptr;
}

const std::string& Application::bundle_identifier() const {
    return m_state->bundle_identifier;
}

bool Application::is_running() const {
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->installed) {
            return false;
        }
    }
    // Being installed is not enough; Workspace must also report the application running.
    return Workspace::shared().is_running(m_state->bundle_identifier);
}

Reference Application::root() const {
    return Reference(m_state, {}, false);
}

// The simulation

namespace simulation {

SimulatedApplication::SimulatedApplication(std::shared_ptr<ApplicationState> state)
    : m_state(std::move(state)) {}

const std::string& SimulatedApplication::bundle_identifier() const {
    return m_state->bundle_identifier;
}

void SimulatedApplication::set(std::string_view path, Object value) {
    // Parsed before locking, so a malformed path throws without touching the tree.
    const auto steps = parse_path(path);
    std::lock_guard lock(m_state->mutex);
    Node* node = &m_state->root;
    std::vector<std::unique_ptr<Node>>* array = nullptr;
    for (const auto& step : steps) {
        switch (step.type) {
        case Step::Type::Property: {
            auto& child = node->properties[static_cast<FourCharCode>(step.value)];
            if (!child) {
                child = std::make_unique<Node>();
            }
            node = child.get();
            break;
        }
        case Step::Type::ElementArray:
            array = &node->elements[static_cast<FourCharCode>(step.value)];
            break;
        case Step::Type::Index:
            // Missing elements are created without values: setting index 2 of an empty array adds
            // elements 0, 1 and 2.
            while (array->size() <= step.value) {
                array->push_back(std::make_unique<Node>());
            }
            node = (*array)[step.value].get();
            break;
        }
    }
    node->value = std::move(value);
}

bool SimulatedApplication::remove(std::string_view path) {
    // parse_path throws rather than return no steps, so there is always a last step to take.
    auto steps = parse_path(path);
    const Step last = steps.back();
    steps.pop_back();
    std::lock_guard lock(m_state->mutex);
    if (last.type == Step::Type::Index) {
        // parse_path puts each Index directly after its ElementArray, so this is that array's
        // step.
        const Step array_step = steps.back();
        steps.pop_back();
        auto* parent = const_cast<Node*>(resolve(m_state->root, steps));
        if (parent == nullptr) {
            return false;
        }
        auto it = parent->elements.find(static_cast<FourCharCode>(array_step.value));
        if (it == parent->elements.end() || last.value >= it->second.size()) {
            return false;
        }
        // Later elements move down: removing index 1 of three leaves the old index 2 at index 1.
        it->second.erase(it->second.begin() + static_cast<std::ptrdiff_t>(last.value));
        return true;
    }
    auto* parent = const_cast<Node*>(resolve(m_state->root, steps));
    // Removing a property drops its whole subtree; false when the parent or the property is
    // absent.
    return parent != nullptr && parent->properties.erase(static_cast<FourCharCode>(last.value)) > 0;
}

void SimulatedApplication::clear() {
    std::lock_guard lock(m_state->mutex);
    // Drops every value at once; counters, the hook and the permission setting stay.
    m_state->root = Node{};
}

void SimulatedApplication::launch(std::int32_t process_identifier) {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->process_identifier = process_identifier;
    }
    // Called outside the lock.
    Workspace::shared().launch_application(
        RunningApplication{process_identifier, m_state->bundle_identifier, m_state->executable_name});
}

void SimulatedApplication::terminate() {
    std::int32_t process_identifier = 0;
    {
        std::lock_guard lock(m_state->mutex);
        // exchange clears the stored identifier, so a second terminate, or one before launch, does
        // nothing.
        process_identifier = std::exchange(m_state->process_identifier, 0);
    }
    if (process_identifier > 0) {
        Workspace::shared().terminate_application(process_identifier);
    }
}

void SimulatedApplication::set_automation_permission(std::int32_t status, std::chrono::milliseconds delay) {
    std::lock_guard lock(m_state->mutex);
    m_state->permission_status = status;
    // Negative delays count as zero. The generation bump makes waiting checks restart with the new
    // setting.
    m_state->permission_delay = std::max(delay, std::chrono::milliseconds::zero());
    ++m_state->permission_generation;
    m_state->permission_changed.notify_all();
}

void SimulatedApplication::on_get(GetHook hook) {
    std::lock_guard lock(m_state->mutex);
    // The hook runs on each get without the mutex and receives the path and its read count.
    m_state->get_hook = std::move(hook);
}

int SimulatedApplication::get_count(std::string_view path) const {
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->get_counts.find(path);
    return it == m_state->get_counts.end() ? 0 : it->second;
}

int SimulatedApplication::permission_check_count() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->permission_checks;
}

int SimulatedApplication::max_concurrent_permission_checks() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->max_waiting_checks;
}

std::shared_ptr<SimulatedApplication> install(std::string bundle_identifier,
                                              std::optional<std::string> executable_name) {
    // A fresh state each time, so reinstalling forgets values, counters and permission settings.
    // Applications and References made earlier keep the old, now uninstalled state.
    auto state = std::make_shared<ApplicationState>(bundle_identifier, executable_name);
    std::shared_ptr<ApplicationState> replaced;
    {
        std::lock_guard lock(registry_mutex);
        auto& slot = registry[bundle_identifier];
        replaced = std::exchange(slot, state);
    }
    if (replaced) {
        // Called after releasing the registry mutex, so the two locks are never held together.
        replaced->uninstall();
    }
    // The bundle registration follows the newest install: set to the new executable name, or
    // dropped when the new install has none but the replaced one had one.
    if (executable_name) {
        bundle::register_application(bundle_identifier, *executable_name);
    } else if (replaced && replaced->executable_name) {
        bundle::unregister_application(bundle_identifier);
    }
    return std::make_shared<SimulatedApplication>(std::move(state));
}

void uninstall(std::string_view bundle_identifier) {
    std::shared_ptr<ApplicationState> removed;
    {
        std::lock_guard lock(registry_mutex);
        auto it = registry.find(bundle_identifier);
        if (it == registry.end()) {
            return;
        }
        removed = std::move(it->second);
        registry.erase(it);
    }
    // Uninstalled outside the registry lock, like every other removal here.
    removed->uninstall();
    if (removed->executable_name) {
        bundle::unregister_application(bundle_identifier);
    }
}

void reset() {
    std::map<std::string, std::shared_ptr<ApplicationState>, std::less<>> removed;
    {
        std::lock_guard lock(registry_mutex);
        // Empties the registry in one step under its lock; the applications are then uninstalled
        // without it.
        removed.swap(registry);
    }
    for (const auto& [identifier, state] : removed) {
        state->uninstall();
        if (state->executable_name) {
            bundle::unregister_application(identifier);
        }
    }
}

} // namespace simulation

} // namespace platform::scripting

namespace platform::apple_events {

// Answers with the simulated application's permission setting once its delay has passed, counting
// checks and how many wait at once. An empty identifier gives parameter_error, and an identifier
// that is not installed gives process_not_found.
std::int32_t determine_permission_to_automate(std::string_view bundle_identifier, scripting::FourCharCode,
                                              scripting::FourCharCode, bool) {
    if (bundle_identifier.empty()) {
        return parameter_error;
    }
    auto state = scripting::find_installed(bundle_identifier);
    if (state == nullptr) {
        return process_not_found;
    }
    const auto start = std::chrono::steady_clock::now();
    std::int32_t status = process_not_found;
    {
        std::unique_lock lock(state->mutex);
        ++state->permission_checks;
        // Increments before comparing, so the maximum includes this check.
        state->max_waiting_checks = std::max(state->max_waiting_checks, ++state->waiting_checks);
        // A new setting restarts the wait with its own delay, still counted from this check's start.
        for (;;) {
            // Being uninstalled while waiting leaves the status at process_not_found.
            if (!state->installed) {
                break;
            }
            const auto generation = state->permission_generation;
            const auto changed = [&] {
                return !state->installed || state->permission_generation != generation;
            };
            // Example: if a 500 ms delay is set 300 ms into a check, the check ends 500 ms after
            // it began, that is 200 ms after the new setting.
            const auto deadline =
                state->permission_delay == scripting::simulation::SimulatedApplication::never
                    ? std::nullopt
                    : platform::detail::deadline_after(start, state->permission_delay);
            if (!deadline) {
                // With no deadline, only a new setting or an uninstall ends the wait; the loop
                // then reads the new state.
                state->permission_changed.wait(lock, changed);
                continue;
            }
            // wait_until returns false only when the deadline passed with no change, and the
            // current status is then the answer. Any change goes round the loop with the new
            // generation and delay.
            if (!state->permission_changed.wait_until(lock, *deadline, changed)) {
                status = state->permission_status;
                break;
            }
        }
        --state->waiting_checks;
    }
    // Even a granted status becomes process_not_found when Workspace does not report the
    // application running.
    if (status != process_not_found && !Workspace::shared().is_running(bundle_identifier)) {
        return process_not_found;
    }
    return status;
}

} // namespace platform::apple_events
