#pragma once

#include <QList>

#include <cstdint>

namespace quibrel {

// A pad's USB identity, as the kernel gives it.
struct PadIdentity {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    friend bool operator==(const PadIdentity&, const PadIdentity&) = default;
};

// Which pads to leave alone, as Steam tells the programs it starts: SDL's
// SDL_GAMECONTROLLER_IGNORE_DEVICES and SDL_GAMECONTROLLER_IGNORE_DEVICES_EXCEPT.
class DeviceFilter {
public:
    DeviceFilter() = default;
    // Reads both lists ("0xVVVV/0xPPPP", separated by commas); either may be null.
    DeviceFilter(const char* ignored, const char* onlyThese);

    // Reads both variables from an environment in envp's form (null: none).
    [[nodiscard]] static DeviceFilter FromEnvironment(char* const* environment);

    // Whether a pad of this identity is to be left alone.
    [[nodiscard]] bool Ignores(PadIdentity pad) const;

private:
    QList<PadIdentity> ignored_;
    QList<PadIdentity> onlyThese_;
};

// The identities in one list; entries that do not read as "0xVVVV/0xPPPP" are passed over.
[[nodiscard]] QList<PadIdentity> ParsePadList(const char* list);

} // namespace quibrel
