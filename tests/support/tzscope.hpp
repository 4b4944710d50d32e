// Sets TZ for the lifetime of the object and restores it afterwards.
#pragma once

#include "runtool.hpp"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace fixture {

class tzscope {
public:
    explicit tzscope(const char *tz)
    {
        const char *old = std::getenv("TZ");
        if (old != nullptr)
            saved_ = old;
        set(tz);
    }
    // Wine's Windows C library loses daylight saving for every later zone
    // once TZ was removed, so there the scope leaves GMT0 behind instead.
    ~tzscope() { set(saved_ ? saved_->c_str() : SHOTMETA_WINDOWS ? "GMT0" : nullptr); }
    tzscope(const tzscope &) = delete;
    tzscope &operator=(const tzscope &) = delete;

private:
    static void set(const char *tz)
    {
        setvariable("TZ", tz);
        tzset();
    }
    std::optional<std::string> saved_;
};

} // namespace fixture
