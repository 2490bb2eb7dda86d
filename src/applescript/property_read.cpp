/*
 * Performs one property read. evaluate walks a PropertyPath from the application's root reference
 * and fetches the object it reaches. convert then picks, at compile time, the accessor of that
 * Object which matches P. read_property joins the two and is instantiated explicitly for every
 * PropertyType, so the template body stays in this file. A missing handle or scripting object, an
 * empty path, a missing object, or an answer of another kind each yields nothing rather than an
 * error.
 */
#include "applescript/property_read.h"

#include <stdexcept>

#include "applescript/image.h"

namespace nadrel::applescript {

namespace {

using platform::scripting::Object;
using platform::scripting::Reference;
using Type = PropertyPathComponent::Type;

[[noreturn]] void throw_misplaced_index() {
    throw std::runtime_error("An element array index must come after an element array code");
}

[[noreturn]] void throw_unknown_type() {
    throw std::runtime_error("Unknown property path component type");
}

std::optional<Object> evaluate(const ApplicationInterface& application, const PropertyPath& path) {
    const auto& handle = application.handle();
    // Checking the handle and its scripting object lets an application that is not scriptable
    // answer nothing instead of being dereferenced.
    if (!handle || !handle->application || path.empty()) {
        return std::nullopt;
    }
    const Reference root = handle->application->root();
    Reference current = root;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto& component = path[i];
        switch (component.type) {
        case Type::PropertyCode:
            // The code types are narrowed to 32 bits; parse_property_path fills them from 32-bit
            // codes, so nothing is lost for parsed paths.
            current = current.property(static_cast<std::uint32_t>(component.value));
            break;
        case Type::ElementArrayCode:
            current = current.element_array(static_cast<std::uint32_t>(component.value));
            break;
        case Type::ElementArrayIndex:
            // An index is accepted only straight after an element-array code, as parsing "cArt[0]"
            // produces; a leading index, or one after a property code, throws here partway through
            // the walk.
            if (i == 0 || path[i - 1].type != Type::ElementArrayCode) {
                throw_misplaced_index();
            }
            current = current.at(component.value);
            break;
        default:
            throw_unknown_type();
        }
    }
    // A path that ends on nothing, or back on the application object itself, gives nothing rather
    // than a value.
    if (current.is_missing() || current.is_application()) {
        return std::nullopt;
    }
    return current.get();
}

template <PropertyType P>
PropertyPathAccessResult<property_value_t<P>> convert(const Object& answer) {
    // Text, Image and Data get a pointer that is null when the answer is of another kind, and copy
    // the value out; the other branches receive optionals directly.
    if constexpr (P == PropertyType::Text) {
        const auto* text = answer.string();
        return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
    } else if constexpr (P == PropertyType::Image) {
        const auto* image = answer.image();
        return image != nullptr ? std::optional<Image>(nsimage_to_image(*image)) : std::nullopt;
    } else if constexpr (P == PropertyType::Data) {
        const auto* data = answer.data();
        return data != nullptr ? std::optional<Bytes>(*data) : std::nullopt;
    } else if constexpr (P == PropertyType::ImageType) {
        const auto code = answer.type_code_value();
        // A type code outside image_type_for_code's table gives nothing, as does an answer with no
        // type code.
        return code ? image_type_for_code(*code) : std::nullopt;
    } else if constexpr (P == PropertyType::TextValue) {
        return answer.string_value();
    } else if constexpr (P == PropertyType::Int) {
        return answer.int_value();
    } else if constexpr (P == PropertyType::Double) {
        return answer.double_value();
    } else {
        // Adding a PropertyType without a branch above makes its instantiation fail to compile
        // here.
        static_assert(P == PropertyType::Float);
        return answer.float_value();
    }
}

} // namespace

template <PropertyType P>
PropertyPathAccessResult<property_value_t<P>> read_property(const ApplicationInterface& application,
                                                            const PropertyPath& path) {
    auto answer = evaluate(application, path);
    if (!answer) {
        return std::nullopt;
    }
    return convert<P>(*answer);
}

// Each instantiation matches an extern declaration in property_read.h; a PropertyType added there
// without one here leaves its read_property undefined at link time.
template PropertyPathAccessResult<std::string> read_property<PropertyType::Text>(const ApplicationInterface&,
                                                                                 const PropertyPath&);
template PropertyPathAccessResult<Image> read_property<PropertyType::Image>(const ApplicationInterface&,
                                                                            const PropertyPath&);
template PropertyPathAccessResult<Bytes> read_property<PropertyType::Data>(const ApplicationInterface&,
                                                                           const PropertyPath&);
template PropertyPathAccessResult<ImageType>
read_property<PropertyType::ImageType>(const ApplicationInterface&, const PropertyPath&);
template PropertyPathAccessResult<std::string>
read_property<PropertyType::TextValue>(const ApplicationInterface&, const PropertyPath&);
template PropertyPathAccessResult<std::int32_t> read_property<PropertyType::Int>(const ApplicationInterface&,
                                                                                 const PropertyPath&);
template PropertyPathAccessResult<double> read_property<PropertyType::Double>(const ApplicationInterface&,
                                                                              const PropertyPath&);
template PropertyPathAccessResult<float> read_property<PropertyType::Float>(const ApplicationInterface&,
                                                                            const PropertyPath&);

} // namespace nadrel::applescript
