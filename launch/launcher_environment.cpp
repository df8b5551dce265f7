#include "launcher_environment.h"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

extern char** environ;

namespace quibrel {

namespace {

struct SetAside {
    std::string name;
    std::optional<std::string> given; // "NAME=value" as the launcher got it
};

std::vector<SetAside>& SetAsideVariables()
{
    static std::vector<SetAside> variables;
    return variables;
}

std::string_view NameOf(std::string_view entry)
{
    return entry.substr(0, entry.find('='));
}

} // namespace

void SetForLauncherOnly(const char* name, const char* value)
{
    auto& variables = SetAsideVariables();
    bool known = false;
    for (const SetAside& variable : variables)
        known = known || variable.name == name;
    if (!known) {
        SetAside variable{name, std::nullopt};
        if (const char* given = ::getenv(name))
            variable.given = std::string(name) + '=' + given;
        variables.push_back(std::move(variable));
    }
    ::setenv(name, value, 1);
}

DemoEnvironment::DemoEnvironment()
{
    const auto& variables = SetAsideVariables();
    restored_.reserve(variables.size());
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view name = NameOf(*entry);
        bool setAside = false;
        for (const SetAside& variable : variables)
            setAside = setAside || variable.name == name;
        if (!setAside)
            entries_.push_back(*entry);
    }
    for (const SetAside& variable : variables) {
        if (variable.given)
            restored_.push_back(*variable.given);
    }
    for (std::string& entry : restored_)
        entries_.push_back(entry.data());
    entries_.push_back(nullptr);
}

} // namespace quibrel
