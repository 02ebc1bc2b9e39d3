/*
 * Keeps the limits in force in one mutex-guarded object; Current returns a copy, so a later
 * Replace does not change limits already taken.
 */
#include "core/limits.h"

#include <mutex>

namespace Kavrel::Core {
namespace {

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

Limits& InForce() {
    static Limits limits;
    return limits;
}

}  // namespace

Limits Limits::Current() {
    std::lock_guard<std::mutex> guard(Lock());
    return InForce();
}

void Limits::Replace(const Limits& limits) {
    std::lock_guard<std::mutex> guard(Lock());
    InForce() = limits;
}

}  // namespace Kavrel::Core
