#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <QImage>
#include <QSizeF>

#include "platform/value.h"

// Reading scriptable applications' properties: an application is found by its bundle identifier, a
// property is reached from the application object through four-character codes (properties and element
// arrays, whose elements are taken by index), and `get` asks the application for the property's value
// at that moment. Any thread.
//
// The applications are simulated (see scripting_simulation.h): tests install them, give them a tree of
// property values and decide their automation permission. An application counts as running while the
// workspace lists an application with its bundle identifier. A `get` never launches an application: one
// that is not running answers nothing.
namespace platform::scripting {

using FourCharCode = std::uint32_t;

namespace detail {
struct ApplicationState;
}

// The packed code of a four-character text, first character in the most significant byte. Throws
// std::invalid_argument unless the text has exactly four bytes.
FourCharCode four_char_code(std::string_view text);
// The code's four characters.
std::string four_char_code_text(FourCharCode code);

// An image as an application hands it over: its pixels and its size in points (which, as on the
// system, need not match the pixel size).
struct ImageValue {
    QImage pixels;
    QSizeF size;
};

// The pixels as JPEG bytes, through Qt's JPEG writer; empty for an image without pixels or when the
// image cannot be encoded.
Bytes encode_jpeg(const QImage& image);

// An application's answer to `get`. Each query answers only for the kinds that can answer it, as the
// system's objects do:
// - string: texts;
// - string_value: enumerators (their code as its four characters, such as "kPSP") and numbers (as
//   decimal text);
// - int_value, double_value, float_value: numbers (integers and reals, converted; reals are
//   truncated toward zero and clamped to the 32-bit range for int_value);
// - data: raw data;
// - type_code_value: type codes;
// - image: images.
class Object {
public:
    enum class Kind { Text, Integer, Real, Data, TypeCode, EnumCode, Image };

    static Object text(std::string text);
    static Object integer(std::int64_t number);
    static Object real(double number);
    static Object data(Bytes bytes);
    static Object type_code(FourCharCode code);
    static Object enum_code(FourCharCode code);
    // The size in points defaults to the pixel size.
    static Object image(QImage pixels);
    static Object image(QImage pixels, QSizeF size);

    Kind kind() const { return m_kind; }

    const std::string* string() const;
    std::optional<std::string> string_value() const;
    std::optional<std::int32_t> int_value() const;
    std::optional<double> double_value() const;
    std::optional<float> float_value() const;
    const Bytes* data() const;
    std::optional<FourCharCode> type_code_value() const;
    const ImageValue* image() const;

private:
    Object(Kind kind, std::variant<std::string, std::int64_t, double, std::shared_ptr<const Bytes>,
                                   FourCharCode, std::shared_ptr<const ImageValue>>
                          storage);

    Kind m_kind;
    std::variant<std::string, std::int64_t, double, std::shared_ptr<const Bytes>, FourCharCode,
                 std::shared_ptr<const ImageValue>>
        m_storage;
};

// A reference to an object of an application, built step by step from the application object; nothing
// is asked of the application until `get`. A step that cannot apply (an index on something other than
// an element array) gives a missing reference, and every step from a missing reference is missing too.
class Reference {
public:
    Reference property(FourCharCode code) const;
    Reference element_array(FourCharCode code) const;
    Reference at(std::uint64_t index) const;

    bool is_missing() const { return m_missing; }
    // Whether this is the application object itself (no step taken).
    bool is_application() const { return !m_missing && m_steps.empty(); }

    // Asks the application for the referenced object's value now (each call asks anew). Nothing when the
    // reference is missing, is the application object or an element array, when the application is not
    // running or not installed any more, or when the object does not exist or has no value.
    std::optional<Object> get() const;

    // The steps written as a path, for example "pTrk/cArt[0]/pRaw".
    std::string path() const;

    struct Step {
        enum class Type { Property, ElementArray, Index };
        Type type;
        std::uint64_t value;
    };

private:
    friend class Application;
    Reference(std::shared_ptr<detail::ApplicationState> application, std::vector<Step> steps, bool missing);
    Reference then(Step step, bool allowed) const;

    std::shared_ptr<detail::ApplicationState> m_application;
    std::vector<Step> m_steps;
    bool m_missing = false;
};

class Application {
public:
    // The scriptable application with that bundle identifier, or null when none is installed.
    static std::shared_ptr<Application> with_bundle_identifier(std::string_view bundle_identifier);

    const std::string& bundle_identifier() const;
    bool is_running() const;

    // The application object, the start of every reference.
    Reference root() const;

    explicit Application(std::shared_ptr<detail::ApplicationState> state);

private:
    std::shared_ptr<detail::ApplicationState> m_state;
};

} // namespace platform::scripting
