// What sysfs says of an input device: its capability bitmaps, its USB identity and its node's
// name. The identity is read only from files, so the device is written into a sysfs tree of its
// own for each input.
// Input: as sysfs would hold them, the key and the axis capabilities, the vendor and the
// product, each ended by a NUL, then a node's name ended by a NUL; a bit to look up and an event
// node's number (two bytes each); then a device that the target writes as the kernel does: a byte
// of how (the lowest bit pads each word, the next leads with a word of zeros), the number of key
// bits and that many bits, the number of axis bits and that many bits (a bit is a byte from the
// lower half of its range for one of those that a gamepad needs, or one from the upper half and two
// bytes more for any), then the vendor and the product (two bytes each).
#include "device_filter.h"
#include "fuzz_input.h"
#include "pad_choice.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <linux/input-event-codes.h>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using quibrel::DeviceFilter;
using quibrel::EventNumber;
using quibrel::HasCapability;
using quibrel::InputPaths;
using quibrel::IsChosenPad;
using quibrel::IsGamepad;
using quibrel::fuzz::Check;

namespace {

constexpr unsigned wordBits = sizeof(unsigned long) * CHAR_BIT;

// Those that decide whether a device is a gamepad.
constexpr unsigned keyBits[] = {BTN_SOUTH, BTN_DPAD_UP, BTN_DPAD_DOWN, BTN_DPAD_LEFT,
                                BTN_DPAD_RIGHT};
constexpr unsigned axisBits[] = {ABS_X, ABS_Y, ABS_HAT0X, ABS_HAT0Y};

// A directory of the shape of /sys/class/input with one device, event0, for as long as the run.
class SysfsTree {
public:
    SysfsTree()
    {
        std::string pattern = std::filesystem::temp_directory_path() / "pad-choice-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        root_ = pattern;
        std::filesystem::create_directories(root_ / "event0/device/capabilities");
        std::filesystem::create_directories(root_ / "event0/device/id");
    }
    ~SysfsTree() { std::filesystem::remove_all(root_); }
    SysfsTree(const SysfsTree&) = delete;
    SysfsTree& operator=(const SysfsTree&) = delete;

    [[nodiscard]] InputPaths Paths() const
    {
        InputPaths paths;
        paths.sysfs = QString::fromStdString(root_.string());
        return paths;
    }

    void Write(std::string_view keys, std::string_view axes, std::string_view vendor,
               std::string_view product) const
    {
        WriteFile("capabilities/key", keys);
        WriteFile("capabilities/abs", axes);
        WriteFile("id/vendor", vendor);
        WriteFile("id/product", product);
    }

private:
    void WriteFile(const char* name, std::string_view text) const
    {
        const std::filesystem::path path = root_ / "event0/device" / name;
        std::FILE* file = std::fopen(path.c_str(), "we");
        if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
            std::fclose(file) != 0) {
            std::perror(path.c_str());
            std::abort();
        }
    }

    std::filesystem::path root_;
};

// A bitmap as the kernel prints it: words of its long in hexadecimal, the highest first, the
// leading words that are zero left out.
std::string Bitmap(const std::set<unsigned>& bits, bool padded, bool leadingZero)
{
    const std::size_t words = bits.empty() ? 1 : *bits.rbegin() / wordBits + 1;
    std::vector<unsigned long> values(words);
    for (const unsigned bit : bits)
        values[bit / wordBits] |= 1UL << (bit % wordBits);
    std::string text = leadingZero ? "0 " : "";
    for (std::size_t i = words; i-- > 0;) {
        char word[32];
        std::snprintf(word, sizeof word, padded ? "%016lx" : "%lx", values[i]);
        text += word;
        text += i > 0 ? " " : "\n";
    }
    return text;
}

std::set<unsigned> Bits(quibrel::fuzz::Input& input, const unsigned* named, std::size_t count,
                        unsigned limit)
{
    std::set<unsigned> bits;
    for (unsigned n = input.Byte() % 32; n > 0; --n) {
        const std::uint8_t pick = input.Byte();
        bits.insert(pick < 0x80 ? named[pick % count] : input.Read<std::uint16_t>() % limit);
    }
    return bits;
}

bool GamepadByRule(const std::set<unsigned>& keys, const std::set<unsigned>& axes)
{
    const auto all = [](const std::set<unsigned>& bits, std::initializer_list<unsigned> wanted) {
        for (const unsigned bit : wanted) {
            if (!bits.contains(bit))
                return false;
        }
        return true;
    };
    return keys.contains(BTN_SOUTH) &&
           (all(keys, {BTN_DPAD_UP, BTN_DPAD_DOWN, BTN_DPAD_LEFT, BTN_DPAD_RIGHT}) ||
            all(axes, {ABS_HAT0X, ABS_HAT0Y}) || all(axes, {ABS_X, ABS_Y}));
}

void CheckBits(const QByteArray& bitmap, const std::set<unsigned>& bits, const unsigned* named,
               std::size_t count)
{
    std::set<unsigned> asked(named, named + count);
    for (const unsigned bit : bits) {
        asked.insert(bit);
        asked.insert(bit + 1);
        if (bit > 0)
            asked.insert(bit - 1);
    }
    asked.insert(*bits.rbegin() + wordBits);
    for (const unsigned bit : asked)
        Check(HasCapability(bitmap, bit) == bits.contains(bit),
              "a bit reads as set exactly where the kernel printed it set");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const SysfsTree tree;
    const InputPaths paths = tree.Paths();
    quibrel::fuzz::Input input(data, size);

    // What the files hold, read as it stands.
    const std::string_view keysText = input.Piece();
    const std::string_view axesText = input.Piece();
    const std::string_view vendorText = input.Piece();
    const std::string_view productText = input.Piece();
    const QString name = QString::fromUtf8(input.Piece());
    const unsigned bit = input.Read<std::uint16_t>();
    const QByteArray keys(keysText.data(), static_cast<qsizetype>(keysText.size()));
    const QByteArray axes(axesText.data(), static_cast<qsizetype>(axesText.size()));
    static_cast<void>(HasCapability(keys, bit));
    static_cast<void>(HasCapability(axes, bit));
    const bool gamepad = IsGamepad(keys, axes);
    tree.Write(keysText, axesText, vendorText, productText);
    // A sysfs file is read in one page at most.
    if (keysText.size() < 4096 && axesText.size() < 4096)
        Check(!IsChosenPad(paths, DeviceFilter(), QStringLiteral("event0")) || gamepad,
              "a chosen pad has a gamepad's capabilities");
    if (const std::optional<int> number = EventNumber(name))
        Check(*number >= 0 && name.startsWith(QLatin1String("event")),
              "an event node's number is its name's, never negative");
    const int node = input.Read<std::uint16_t>();
    Check(EventNumber(QStringLiteral("event%1").arg(node)) == node,
          "an event node's name gives its number");

    // A device as the kernel prints it.
    const std::uint8_t how = input.Byte();
    const bool padded = (how & 1) != 0;
    const bool leadingZero = (how & 2) != 0;
    const std::set<unsigned> keyBitsSet = Bits(input, keyBits, std::size(keyBits), KEY_MAX + 1);
    const std::set<unsigned> axisBitsSet = Bits(input, axisBits, std::size(axisBits), ABS_MAX + 1);
    const quibrel::PadIdentity pad{input.Read<std::uint16_t>(), input.Read<std::uint16_t>()};
    const std::string keysBitmap = Bitmap(keyBitsSet, padded, leadingZero);
    const std::string axesBitmap = Bitmap(axisBitsSet, padded, leadingZero);
    const QByteArray keysPrinted = QByteArray::fromStdString(keysBitmap);
    const QByteArray axesPrinted = QByteArray::fromStdString(axesBitmap);
    if (!keyBitsSet.empty())
        CheckBits(keysPrinted, keyBitsSet, keyBits, std::size(keyBits));
    if (!axisBitsSet.empty())
        CheckBits(axesPrinted, axisBitsSet, axisBits, std::size(axisBits));
    const bool byRule = GamepadByRule(keyBitsSet, axisBitsSet);
    Check(IsGamepad(keysPrinted, axesPrinted) == byRule,
          "a gamepad has BTN_SOUTH, and the D-pad's buttons, a hat or a stick");

    char vendor[16];
    char product[16];
    std::snprintf(vendor, sizeof vendor, "%04x\n", pad.vendor);
    std::snprintf(product, sizeof product, "%04x\n", pad.product);
    tree.Write(keysBitmap, axesBitmap, vendor, product);
    Check(IsChosenPad(paths, DeviceFilter(), QStringLiteral("event0")) == byRule,
          "with no list, every gamepad is chosen");
    char entry[32];
    std::snprintf(entry, sizeof entry, "0x%04x/0x%04x", pad.vendor, pad.product);
    Check(!IsChosenPad(paths, DeviceFilter(entry, nullptr), QStringLiteral("event0")),
          "a pad on the ignore list is not chosen, by the identity that sysfs gives");
    Check(IsChosenPad(paths, DeviceFilter(nullptr, entry), QStringLiteral("event0")) == byRule,
          "a gamepad that is the only one to use is chosen, by the identity that sysfs gives");
    return 0;
}
