#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "applescript/application.h"
#include "applescript/property_path.h"
#include "applescript/property_read.h"
#include "applescript/property_type.h"

// Accessor objects: one property of one application behind a small interface, so that a description can
// say that a property is read from a path, that it is not offered, or that it is read and converted.
// Accessors keep no cache: every get() reads anew.
namespace nadrel::applescript {

template <typename T>
class PropertyPathAccessor {
public:
    virtual ~PropertyPathAccessor() = default;

    virtual PropertyPathAccessResult<T> get() = 0;
    // Moves this accessor's contents into a new one on the heap; this one must not be read again.
    virtual std::unique_ptr<PropertyPathAccessor<T>> clone() = 0;
};

// An accessor that can be read through a const reference.
template <typename T>
class ConstPropertyPathAccessor : public PropertyPathAccessor<T> {
public:
    PropertyPathAccessResult<T> get() override { return std::as_const(*this).get(); }
    virtual PropertyPathAccessResult<T> get() const = 0;
};

// Reads the path of an application with P's conversion. Reads use only the application's handle.
template <PropertyType P>
class ApplicationPropertyPathAccessor : public ConstPropertyPathAccessor<property_value_t<P>> {
public:
    using value_type = property_value_t<P>;
    using ConstPropertyPathAccessor<value_type>::get;

    // Throws std::invalid_argument "The application cannot be null".
    ApplicationPropertyPathAccessor(std::shared_ptr<ApplicationInterface> application, PropertyPath path)
        : m_application(std::move(application)),
          m_path(std::move(path)) {
        if (!m_application) {
            throw std::invalid_argument("The application cannot be null");
        }
    }
    ApplicationPropertyPathAccessor(const std::string& bundle_id, PropertyPath path)
        : ApplicationPropertyPathAccessor(std::make_shared<Application>(bundle_id), std::move(path)) {}

    ApplicationPropertyPathAccessor(ApplicationPropertyPathAccessor&&) noexcept = default;

    // Throws std::logic_error when the accessor was given up by clone(), and the path errors of
    // read_property.
    PropertyPathAccessResult<value_type> get() const override {
        if (!m_application) {
            throw std::logic_error("The accessor was given up");
        }
        return read_property<P>(*m_application, m_path);
    }

    std::unique_ptr<PropertyPathAccessor<value_type>> clone() override {
        return std::unique_ptr<PropertyPathAccessor<value_type>>(
            new ApplicationPropertyPathAccessor(std::move(*this)));
    }

    const std::shared_ptr<ApplicationInterface>& application() const { return m_application; }
    const PropertyPath& path() const { return m_path; }

private:
    std::shared_ptr<ApplicationInterface> m_application;
    PropertyPath m_path;
};

// A property that is not offered: reads nothing and sends no event.
template <typename T>
class EmptyPropertyPathAccessor : public ConstPropertyPathAccessor<T> {
public:
    using ConstPropertyPathAccessor<T>::get;

    PropertyPathAccessResult<T> get() const override { return std::nullopt; }
    std::unique_ptr<PropertyPathAccessor<T>> clone() override {
        return std::make_unique<EmptyPropertyPathAccessor<T>>();
    }
};

template <typename From, typename To>
class PropertyPathAccessResultConverter {
public:
    virtual ~PropertyPathAccessResultConverter() = default;
    virtual PropertyPathAccessResult<To> operator()(const PropertyPathAccessResult<From>& value) const = 0;
};

// Reads an inner accessor once per get() and converts its result.
template <typename To, typename From>
class ConvertingConstPropertyPathAccessor : public ConstPropertyPathAccessor<To> {
public:
    using Converter = std::function<PropertyPathAccessResult<To>(const PropertyPathAccessResult<From>&)>;
    using ConstPropertyPathAccessor<To>::get;

    // Throws std::invalid_argument "The accessor cannot be null", then "The converter cannot be null".
    ConvertingConstPropertyPathAccessor(std::unique_ptr<ConstPropertyPathAccessor<From>> accessor,
                                        Converter converter)
        : m_accessor(std::move(accessor)),
          m_converter(std::move(converter)) {
        if (!m_accessor) {
            throw std::invalid_argument("The accessor cannot be null");
        }
        if (!m_converter) {
            throw std::invalid_argument("The converter cannot be null");
        }
    }
    // Takes over the accessor's contents through its clone(); throws std::runtime_error "Not a const
    // property path accessor" when that clone cannot be read through a const reference.
    ConvertingConstPropertyPathAccessor(PropertyPathAccessor<From>&& accessor, Converter converter)
        : ConvertingConstPropertyPathAccessor(as_const_accessor(accessor.clone()), std::move(converter)) {}

    ConvertingConstPropertyPathAccessor(ConvertingConstPropertyPathAccessor&&) noexcept = default;

    PropertyPathAccessResult<To> get() const override {
        if (!m_accessor) {
            throw std::logic_error("The accessor was given up");
        }
        return m_converter(std::as_const(*m_accessor).get());
    }

    std::unique_ptr<PropertyPathAccessor<To>> clone() override {
        return std::unique_ptr<PropertyPathAccessor<To>>(
            new ConvertingConstPropertyPathAccessor(std::move(*this)));
    }

private:
    static std::unique_ptr<ConstPropertyPathAccessor<From>>
    as_const_accessor(std::unique_ptr<PropertyPathAccessor<From>> accessor) {
        if (!accessor) {
            return nullptr;
        }
        auto* readable = dynamic_cast<ConstPropertyPathAccessor<From>*>(accessor.get());
        if (readable == nullptr) {
            throw std::runtime_error("Not a const property path accessor");
        }
        accessor.release();
        return std::unique_ptr<ConstPropertyPathAccessor<From>>(readable);
    }

    std::unique_ptr<ConstPropertyPathAccessor<From>> m_accessor;
    Converter m_converter;
};

} // namespace nadrel::applescript
