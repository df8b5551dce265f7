/*
 * Copies the process environment into one static store and hands out a pointer array for it,
 * falling back to the live environ while nothing is kept. Keeping again or forgetting invalidates
 * an array handed out earlier.
 */
#include "launcher_environment.h"

#include "string_pointers.h"

#include <string>
#include <vector>

extern char** environ;

namespace quibrel {

namespace {

struct KeptEnvironment {
    std::vector<std::string> entries;
    std::vector<char*> pointers;
};

KeptEnvironment& Kept()
{
    static KeptEnvironment kept;
    return kept;
}

} // namespace

void KeepOriginalEnvironment()
{
    KeptEnvironment& kept = Kept();
    kept.entries.clear();
    kept.pointers.clear();
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        kept.entries.emplace_back(*entry);
    // Built last, because growing entries can move the strings and leave pointers into them
    // dangling.
    kept.pointers = NullTerminatedPointers(kept.entries);
}

void ForgetOriginalEnvironment()
{
    Kept() = KeptEnvironment();
}

char* const* DemoEnvironment()
{
    const KeptEnvironment& kept = Kept();
    return kept.pointers.empty() ? environ : kept.pointers.data();
}

} // namespace quibrel
