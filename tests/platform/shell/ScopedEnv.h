#pragma once
// Sets (or removes) an environment variable for the life of the object and
// puts the old value back afterwards. Tests of code that reads PATH, HOME and
// the XDG variables use it; those tests are single-threaded.

#include <cstdlib>
#include <optional>
#include <string>

namespace quorvid::test {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace quorvid::test
