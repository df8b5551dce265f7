/*
 * Ties a spawn object's C init and destroy calls to a C++ lifetime, with both functions fixed as
 * template arguments.
 */
#pragma once

#include <spawn.h>

namespace quibrel {

// Owns one of posix_spawn's attribute objects from init to destroy.
template <class T, int (*Init)(T*), int (*Destroy)(T*)> class SpawnObject {
public:
    // A failed init does not throw: ok() must be checked before get() is used.
    SpawnObject() : ok_(Init(&object_) == 0) {}
    ~SpawnObject()
    {
        if (ok_)
            Destroy(&object_);
    }
    // A bytewise copy could share inner memory, which two destructors would then release twice.
    SpawnObject(const SpawnObject&) = delete;
    SpawnObject& operator=(const SpawnObject&) = delete;
    [[nodiscard]] bool ok() const { return ok_; }
    T* get() { return &object_; }

private:
    T object_{};
    bool ok_;
};

using SpawnAttributes =
    SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;
using SpawnFileActions = SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                     posix_spawn_file_actions_destroy>;

} // namespace quibrel
