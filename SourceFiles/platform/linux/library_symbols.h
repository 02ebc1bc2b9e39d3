#pragma once

#include <dlfcn.h>

namespace Kavrel::Platform {

// A function of a library opened with dlopen, by its name; false when the
// library lacks it.
template <typename F>
bool Resolve(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(::dlsym(library, name));
    return function != nullptr;
}

}  // namespace Kavrel::Platform
