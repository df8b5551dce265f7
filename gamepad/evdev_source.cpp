/*
 * Finds the chosen pads among the event nodes, opens them through libevdev and hands their axes,
 * events and departure to a GamepadInput. Start sets the receiver, watches the node directory and
 * opens what is already there; from then on socket notifiers drive everything. Open pads are kept
 * in a map by event number, and callbacks look them up by that number, so one that has been closed
 * is simply not found.
 */
#include "evdev_source.h"

#include "descriptor.h"
#include "gamepad_input.h"

#include <QFile>
#include <QSocketNotifier>

#include <libevdev/libevdev.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/inotify.h>

namespace quibrel {

namespace {

struct EvdevDeleter {
    void operator()(libevdev* device) const noexcept { libevdev_free(device); }
};

// An axis that the device lacks has no info, and its range stays a default one.
AxisRange RangeOf(const libevdev* device, unsigned code)
{
    const input_absinfo* info = libevdev_get_abs_info(device, code);
    if (info == nullptr)
        return {};
    return {true, info->minimum, info->maximum};
}

} // namespace

struct EvdevSource::OpenPad {
    // Members are destroyed in reverse, so the notifier goes before the device, and the device
    // before the descriptor that both use.
    Descriptor fd;
    std::unique_ptr<libevdev, EvdevDeleter> device;
    std::unique_ptr<QSocketNotifier> notifier;
};

// The inotify descriptor on the node directory and its notifier.
class EvdevSource::Watch {
public:
    Descriptor fd;
    std::unique_ptr<QSocketNotifier> notifier;
};

EvdevSource::EvdevSource(DeviceFilter filter, InputPaths paths)
    : filter_(std::move(filter)), paths_(std::move(paths))
{
}

EvdevSource::~EvdevSource() = default;

int EvdevSource::OpenPads() const
{
    return static_cast<int>(pads_.size());
}

void EvdevSource::Start(GamepadInput& input)
{
    // Kept as a pointer, so the input must outlive its use here; set first because opening a pad
    // already reports to it.
    input_ = &input;
    // The watch first, so that no pad plugged in while the present ones are opened is missed.
    auto watch = std::make_unique<Watch>();
    watch->fd = Descriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    // If the watch can't be set up, watch_ is left as it was and the pads already present are
    // still opened; only later changes go unnoticed.
    if (watch->fd.valid() &&
        ::inotify_add_watch(watch->fd.get(), QFile::encodeName(paths_.nodes).constData(),
                            IN_CREATE | IN_ATTRIB | IN_DELETE | IN_MOVED_TO) >= 0) {
        watch->notifier = std::make_unique<QSocketNotifier>(watch->fd.get(), QSocketNotifier::Read);
        QObject::connect(watch->notifier.get(), &QSocketNotifier::activated,
                         [this] { NodesChanged(); });
        watch_ = std::move(watch);
    }
    for (const QString& name : EventNodes(paths_))
        Open(name);
}

void EvdevSource::Open(const QString& name)
{
    const std::optional<int> found = EventNumber(name);
    // The same node can come up several times, from the listing, its creation and its attribute
    // changes; it is opened once.
    if (!found || pads_.count(*found) != 0 || !IsChosenPad(paths_, filter_, name))
        return;
    const int number = *found;
    auto pad = std::make_unique<OpenPad>();
    const QByteArray node = QFile::encodeName(paths_.nodes + QLatin1Char('/') + name);
    pad->fd = Descriptor(::open(node.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!pad->fd.valid())
        return;
    libevdev* device = nullptr;
    // Giving up before the pad enters the map leaves the number free, so a later change to the
    // node can try again.
    if (libevdev_new_from_fd(pad->fd.get(), &device) != 0)
        return;
    pad->device.reset(device);
    pad->notifier = std::make_unique<QSocketNotifier>(pad->fd.get(), QSocketNotifier::Read);
    QObject::connect(pad->notifier.get(), &QSocketNotifier::activated,
                     [this, number] { Read(number); });
    const PadAxes axes{RangeOf(device, ABS_X), RangeOf(device, ABS_Y)};
    pads_.emplace(number, std::move(pad));
    input_->PadAppeared(number, axes);
}

void EvdevSource::Read(int number)
{
    const auto found = pads_.find(number);
    if (found == pads_.end())
        return;
    libevdev* device = found->second->device.get();
    unsigned flags = LIBEVDEV_READ_FLAG_NORMAL;
    for (;;) {
        input_event event{};
        const int status = libevdev_next_event(device, flags, &event);
        if (status == LIBEVDEV_READ_STATUS_SYNC) {
            // Events were dropped: libevdev hands the differences to the state it knew.
            flags = LIBEVDEV_READ_FLAG_SYNC;
        } else if (status == -EAGAIN) {
            // No differences are left, but newer events may be waiting: go back to normal reading
            // and stop only when that too finds nothing.
            if (flags == LIBEVDEV_READ_FLAG_SYNC) {
                flags = LIBEVDEV_READ_FLAG_NORMAL;
                continue;
            }
            return;
        } else if (status != LIBEVDEV_READ_STATUS_SUCCESS) {
            // Unplugged (ENODEV) or unreadable.
            Close(number);
            return;
        }
        input_->PadEvent(number, event);
        // The receiver may have led to this pad being closed, which frees the device; reading on
        // would then use a dangling pointer.
        if (pads_.count(number) == 0)
            return;
    }
}

void EvdevSource::Close(int number)
{
    const auto found = pads_.find(number);
    if (found == pads_.end())
        return;
    // Its notifier may be the one whose signal runs now: it goes once that has returned.
    found->second->notifier->setEnabled(false);
    found->second->notifier.release()->deleteLater();
    // Out of the map before the receiver is told. A failed read and the node's deletion can both
    // end up here, and the second finds nothing, so the departure is reported once.
    pads_.erase(found);
    input_->PadGone(number);
}

void EvdevSource::NodesChanged()
{
    // Room for one event with the longest name; inotify refuses a read into a buffer too small for
    // the next event.
    alignas(inotify_event) char buffer[sizeof(inotify_event) + NAME_MAX + 1];
    for (;;) {
        const ssize_t length = ::read(watch_->fd.get(), buffer, sizeof buffer);
        if (length <= 0)
            return;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Events vary in size, since len counts the name with its padding: a header of 16
            // bytes and a len of 16 put the next one 32 bytes on.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // No name means the event is not about an entry of the directory, such as a change to
            // the directory itself.
            if (event->len == 0)
                continue;
            const QString name = QFile::decodeName(event->name);
            if ((event->mask & IN_DELETE) != 0) {
                if (const std::optional<int> number = EventNumber(name))
                    Close(*number);
            } else {
                // udev makes the node and then gives it its owner and mode: a node that cannot
                // be opened at its creation is tried again when its attributes change.
                Open(name);
            }
        }
    }
}

} // namespace quibrel
