#pragma once

#include "util/exception.h"

namespace api {

// Every failure that the web clients detect themselves: a fixed English message, returned by what().
class Error : public ::util::exception {
public:
    using ::util::exception::exception;
};

} // namespace api
