// Steam's lists of pads to leave alone, as read from the environment.
// Input: the ignore list, NUL, the list of the only pads to use, NUL, a byte whose lowest bit
// puts the second list first in the environment, then pads to ask about (vendor and product,
// two bytes each).
#include "device_filter.h"
#include "fuzz_input.h"

#include <cstdio>
#include <string>
#include <vector>

using quibrel::DeviceFilter;
using quibrel::PadIdentity;
using quibrel::ParsePadList;
using quibrel::fuzz::Check;

namespace {

// The list as Steam writes it.
std::string Written(const QList<PadIdentity>& pads)
{
    std::string list;
    for (const PadIdentity& pad : pads) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "0x%04x/0x%04x,", pad.vendor, pad.product);
        list += entry;
    }
    return list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quibrel::fuzz::Input input(data, size);
    const std::string ignoredList(input.Piece());
    const std::string onlyList(input.Piece());
    const bool onlyFirst = (input.Byte() & 1) != 0;

    const QList<PadIdentity> ignored = ParsePadList(ignoredList.c_str());
    const QList<PadIdentity> only = ParsePadList(onlyList.c_str());
    Check(ParsePadList(Written(ignored).c_str()) == ignored,
          "the pads of a list, written back as Steam writes them, read the same");
    Check(ParsePadList(nullptr).isEmpty(), "no list holds no pads");

    // The name of the second variable starts with that of the first: each must find its own.
    std::string ignoredEntry = "SDL_GAMECONTROLLER_IGNORE_DEVICES=" + ignoredList;
    std::string onlyEntry = "SDL_GAMECONTROLLER_IGNORE_DEVICES_EXCEPT=" + onlyList;
    std::vector<char*> environment{ignoredEntry.data(), onlyEntry.data(), nullptr};
    if (onlyFirst)
        std::swap(environment[0], environment[1]);

    const DeviceFilter filter(ignoredList.c_str(), onlyList.c_str());
    const DeviceFilter fromEnvironment = DeviceFilter::FromEnvironment(environment.data());
    const DeviceFilter ignoring(ignoredList.c_str(), nullptr);
    const DeviceFilter none = DeviceFilter::FromEnvironment(nullptr);

    QList<PadIdentity> asked = ignored + only;
    while (!input.AtEnd())
        asked.append(PadIdentity{input.Read<std::uint16_t>(), input.Read<std::uint16_t>()});
    for (const PadIdentity pad : asked) {
        // As SDL reads them: a list of the only pads to use outweighs the list to ignore.
        const bool left = only.isEmpty() ? ignored.contains(pad) : !only.contains(pad);
        Check(filter.Ignores(pad) == left, "a pad is left alone as SDL would leave it");
        Check(fromEnvironment.Ignores(pad) == left,
              "the environment's lists leave alone the pads that the same lists do");
        Check(ignoring.Ignores(pad) == ignored.contains(pad),
              "the ignore list alone leaves alone exactly its own pads");
        Check(!none.Ignores(pad), "without the variables every pad is used");
    }
    return 0;
}
