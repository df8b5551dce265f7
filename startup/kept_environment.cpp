/*
 * Copies the environment's strings and rebuilds the pointer array whenever they are copied.
 */
#include "kept_environment.h"

#include "string_pointers.h"

extern char** environ;

namespace quibrel {

KeptEnvironment::KeptEnvironment(const KeptEnvironment& other) : entries_(other.entries_)
{
    // Copied pointers would still lead into other's strings.
    Point();
}

KeptEnvironment& KeptEnvironment::operator=(const KeptEnvironment& other)
{
    if (this != &other) {
        entries_ = other.entries_;
        Point();
    }
    return *this;
}

KeptEnvironment KeptEnvironment::OfThisProcess()
{
    KeptEnvironment kept;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        kept.entries_.emplace_back(*entry);
    // Only once all entries are in, since a growing vector moves its strings.
    kept.Point();
    return kept;
}

void KeptEnvironment::Point()
{
    pointers_ = NullTerminatedPointers(entries_);
}

} // namespace quibrel
