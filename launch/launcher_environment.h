#pragma once

#include <string>
#include <vector>

namespace quibrel {

// Sets an environment variable for the launcher alone: the demo still starts with the value
// the launcher was given, or without the variable if it had none.
void SetForLauncherOnly(const char* name, const char* value);

// The environment the demo starts with: the launcher's, with every variable set by
// SetForLauncherOnly as the launcher was given it.
class DemoEnvironment {
public:
    DemoEnvironment();
    DemoEnvironment(const DemoEnvironment&) = delete;
    DemoEnvironment& operator=(const DemoEnvironment&) = delete;
    [[nodiscard]] char* const* get() const { return entries_.data(); }

private:
    std::vector<std::string> restored_;
    std::vector<char*> entries_;
};

} // namespace quibrel
