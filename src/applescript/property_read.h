#pragma once

#include "applescript/application.h"
#include "applescript/property_path.h"
#include "applescript/property_type.h"

namespace nadrel::applescript {

// One read: walks `path` from the application object, asks the application for the value there and
// converts it for P. Nothing when the application is not scriptable, the path is empty, anything on the
// way is missing or the answer is of another kind. Throws std::runtime_error for a malformed path: "An
// element array index must come after an element array code" or "Unknown property path component
// type". Uses only the application's handle, which never changes: any thread.
template <PropertyType P>
PropertyPathAccessResult<property_value_t<P>> read_property(const ApplicationInterface& application,
                                                            const PropertyPath& path);

extern template PropertyPathAccessResult<std::string>
read_property<PropertyType::Text>(const ApplicationInterface&, const PropertyPath&);
extern template PropertyPathAccessResult<Image>
read_property<PropertyType::Image>(const ApplicationInterface&, const PropertyPath&);
extern template PropertyPathAccessResult<Bytes> read_property<PropertyType::Data>(const ApplicationInterface&,
                                                                                  const PropertyPath&);
extern template PropertyPathAccessResult<ImageType>
read_property<PropertyType::ImageType>(const ApplicationInterface&, const PropertyPath&);
extern template PropertyPathAccessResult<std::string>
read_property<PropertyType::TextValue>(const ApplicationInterface&, const PropertyPath&);
extern template PropertyPathAccessResult<std::int32_t>
read_property<PropertyType::Int>(const ApplicationInterface&, const PropertyPath&);
extern template PropertyPathAccessResult<double>
read_property<PropertyType::Double>(const ApplicationInterface&, const PropertyPath&);
extern template PropertyPathAccessResult<float>
read_property<PropertyType::Float>(const ApplicationInterface&, const PropertyPath&);

} // namespace nadrel::applescript
