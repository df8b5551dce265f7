#include "window_placement.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMargins>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

// QT_LOGGING_RULES="quibrel.placement.debug=true" tells how the window found its place.
Q_LOGGING_CATEGORY(placementLog, "quibrel.placement", QtWarningMsg)

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <class T> using Reply = std::unique_ptr<T, FreeDeleter>;

struct ConnectionCloser {
    void operator()(xcb_connection_t* c) const noexcept { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

// How long the window is held back for the window manager's answer. An answering manager
// answers within a few scheduler slices even on a busy machine; one that lists the request
// and never answers costs this much once, at start (bench/README.md has the figures).
constexpr std::chrono::milliseconds frameExtentsWait{100};

QMargins ExtentsFrom(const xcb_get_property_reply_t* reply)
{
    const auto* v = static_cast<const std::uint32_t*>(
        xcb_get_property_value(const_cast<xcb_get_property_reply_t*>(reply)));
    // left, right, top, bottom
    return QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
}

bool HoldsExtents(const xcb_get_property_reply_t* reply)
{
    return reply != nullptr && reply->format == 32 &&
           xcb_get_property_value_length(const_cast<xcb_get_property_reply_t*>(reply)) == 16;
}

// Asks the window manager for the frame it will put around the still unmapped window
// (_NET_REQUEST_FRAME_EXTENTS), and waits for its answer within the bound. A connection of its
// own waits for the answer: the toolkit's is read by the toolkit's own thread.
std::optional<QMargins> AskFrameExtents(xcb_window_t window, xcb_window_t root,
                                        xcb_atom_t request, xcb_atom_t extents,
                                        std::chrono::milliseconds bound)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + bound;
    const Connection connection(xcb_connect(nullptr, nullptr));
    xcb_connection_t* c = connection.get();
    if (xcb_connection_has_error(c) != 0)
        return std::nullopt;
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = request;
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);
    bool answered = false;
    while (!answered && xcb_connection_has_error(c) == 0) {
        while (const Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
            const auto type = event->response_type & 0x7F;
            // An error here is the window's: it is gone, and nothing will answer.
            if (type == 0)
                return std::nullopt;
            if (type != XCB_PROPERTY_NOTIFY)
                continue;
            const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
            answered = answered || (change->window == window && change->atom == extents &&
                                    change->state == XCB_PROPERTY_NEW_VALUE);
        }
        if (answered)
            break;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd descriptor{xcb_get_file_descriptor(c), POLLIN, 0};
        if (::poll(&descriptor, 1, static_cast<int>(left)) < 0 && errno != EINTR)
            break;
    }
    // Read once more either way: the answer may have come before the window was watched.
    const auto cookie = xcb_get_property(c, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4);
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!HoldsExtents(reply.get()))
        return std::nullopt;
    return ExtentsFrom(reply.get());
}

// The window's frame is centred on the screen of the display device, as far as the platform
// lets a window place itself. On X11 the frame is known only once the window manager has framed
// the window, after it was first placed, and the manager may change it again; X is asked for
// the truth each time, since the toolkit's copy of the frame and position lags under load.
class FramePlacement final : public WindowPlacement, public QAbstractNativeEventFilter {
public:
    FramePlacement(QWidget* window, std::function<QScreen*()> screen)
        : WindowPlacement(window), form_(window), screen_(std::move(screen))
    {
        if (const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
            connection_ = x11->connection();
        // The atoms are asked for now and their answers taken when the window is shown: the
        // start does not wait for them.
        if (connection_ != nullptr) {
            static constexpr char extents[] = "_NET_FRAME_EXTENTS";
            static constexpr char supported[] = "_NET_SUPPORTED";
            static constexpr char request[] = "_NET_REQUEST_FRAME_EXTENTS";
            atomCookies_ = {xcb_intern_atom(connection_, 0, sizeof extents - 1, extents),
                            xcb_intern_atom(connection_, 0, sizeof supported - 1, supported),
                            xcb_intern_atom(connection_, 0, sizeof request - 1, request)};
        }
        check_.setSingleShot(true);
        check_.setInterval(0);
        connect(&check_, &QTimer::timeout, this, [this] { CheckFrame(); });
        const auto watchScreen = [this](QScreen* screen) {
            connect(screen, &QScreen::geometryChanged, this, [this] { ScreensChanged(); });
        };
        for (QScreen* screen : QGuiApplication::screens())
            watchScreen(screen);
        connect(qGuiApp, &QGuiApplication::screenAdded, this, [this, watchScreen](QScreen* s) {
            watchScreen(s);
            ScreensChanged();
        });
        connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this] { ScreensChanged(); });
        connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this,
                [this] { ScreensChanged(); });
    }
    ~FramePlacement() override
    {
        if (QCoreApplication::instance() != nullptr)
            EndFrameWatch();
        if (atomCookies_) {
            for (const xcb_intern_atom_cookie_t cookie : *atomCookies_)
                xcb_discard_reply(connection_, cookie.sequence);
        }
    }
    FramePlacement(const FramePlacement&) = delete;
    FramePlacement& operator=(const FramePlacement&) = delete;

    void CentreAtShow() override
    {
        window_ = static_cast<xcb_window_t>(form_->winId());
        // Moved by the toolkit, the window asks the window manager for the place as the user's.
        MoveFrameThroughToolkit();
        if (connection_ == nullptr)
            return;
        TakeAtoms();
        placed_ = CentredPosition({});
        if (watching_ || extentsAtom_ == XCB_ATOM_NONE)
            return;
        const Support support = WindowManagerSupport();
        // Without a window manager there is no frame to wait for.
        if (!support.managed)
            return;
        // A manager that reparents the window and never reports its frame (i3) shows its frame
        // as the window it put the window in.
        frameFromParent_ = !support.reportsFrames;
        // Before the first map, the frame asked for in advance puts the window in its place
        // from its first frame on; the watch below still catches a frame that comes otherwise.
        if (support.answersFrameRequests && !askedInAdvance_) {
            askedInAdvance_ = true;
            if (const auto extents = FrameInAdvance())
                Request({}, *extents);
            else
                qCDebug(placementLog, "no answer to the frame request within %lld ms: the frame "
                                      "is centred once the window manager reports it",
                        static_cast<long long>(frameExtentsWait.count()));
        }
        watching_ = true;
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* /*result*/) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        switch (event->response_type & 0x7F) {
        case XCB_PROPERTY_NOTIFY: {
            const auto* change = static_cast<const xcb_property_notify_event_t*>(message);
            if (change->window == window_ && change->atom == extentsAtom_)
                check_.start();
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto* configure = static_cast<const xcb_configure_notify_event_t*>(message);
            if (configure->window == window_) {
                // The sequence number of an event is that of the last request of ours the server
                // had handled: an event from before the move request tells nothing of its answer.
                if (pending_ && static_cast<std::int16_t>(event->sequence - requestSequence_) >= 0)
                    answered_ = true;
                check_.start();
            }
            break;
        }
        case XCB_MAP_NOTIFY:
            // Placed before it was mapped, the window is seen settled only once it is viewable:
            // mapped, and its first exposure comes once the frame around it is mapped too.
            if (static_cast<const xcb_map_notify_event_t*>(message)->window == window_)
                check_.start();
            break;
        case XCB_EXPOSE:
            if (!settled_ && static_cast<const xcb_expose_event_t*>(message)->window == window_)
                check_.start();
            break;
        case XCB_KEY_PRESS:
        case XCB_BUTTON_PRESS:
            // Touched by the user: from now on the window stays where it is.
            if (static_cast<const xcb_key_press_event_t*>(message)->event == window_)
                QTimer::singleShot(0, this, [this] { EndFrameWatch(); });
            break;
        default:
            break;
        }
        return false;
    }

private:
    struct Frame {
        bool known = false;      // X answered
        bool viewable = false;   // mapped, with a window manager's frame if there is one
        bool framed = false;     // the window manager has reported its frame
        QMargins extents;        // the frame around the window, in device pixels
        QPoint position;         // the window's top left on the screen, in device pixels
    };

    void TakeAtoms()
    {
        if (!atomCookies_)
            return;
        xcb_atom_t* atoms[] = {&extentsAtom_, &supportedAtom_, &requestAtom_};
        for (std::size_t i = 0; i < atomCookies_->size(); ++i) {
            const Reply<xcb_intern_atom_reply_t> reply(
                xcb_intern_atom_reply(connection_, (*atomCookies_)[i], nullptr));
            if (reply)
                *atoms[i] = reply->atom;
        }
        atomCookies_.reset();
    }

    // The screen's area in device pixels: the toolkit keeps a screen's top left as X has it
    // and scales its size.
    QRect ScreenArea() const
    {
        const QScreen* screen = screen_();
        if (screen == nullptr)
            return {};
        const QRect geometry = screen->geometry();
        return {geometry.topLeft(), geometry.size() * screen->devicePixelRatio()};
    }

    QSize WindowSize() const { return form_->size() * form_->devicePixelRatio(); }

    // Where the window goes for its frame to be centred on the screen, in device pixels.
    QPoint CentredPosition(const QMargins& extents) const
    {
        const QRect area = ScreenArea();
        const QSize outer = WindowSize().grownBy(extents);
        return {area.x() + (area.width() - outer.width()) / 2 + extents.left(),
                area.y() + (area.height() - outer.height()) / 2 + extents.top()};
    }

    void MoveFrameThroughToolkit()
    {
        const QScreen* screen = screen_();
        if (screen == nullptr)
            return;
        const QRect area = screen->geometry();
        const QSize outer = form_->frameGeometry().size();
        form_->move(area.x() + (area.width() - outer.width()) / 2,
                    area.y() + (area.height() - outer.height()) / 2);
        placedFrame_ = form_->frameGeometry().topLeft();
    }

    struct Support {
        bool managed = false;               // a window manager lists what it supports
        bool reportsFrames = false;         // _NET_FRAME_EXTENTS
        bool answersFrameRequests = false;  // _NET_REQUEST_FRAME_EXTENTS
    };

    Support WindowManagerSupport() const
    {
        if (supportedAtom_ == XCB_ATOM_NONE)
            return {};
        const auto cookie =
            xcb_get_property(connection_, 0, Root(), supportedAtom_, XCB_ATOM_ATOM, 0, 4096);
        Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(connection_, cookie, nullptr));
        if (!reply || reply->format != 32)
            return {};
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        const int count = xcb_get_property_value_length(reply.get()) / 4;
        const auto listed = [&](xcb_atom_t atom) {
            return atom != XCB_ATOM_NONE && std::find(atoms, atoms + count, atom) != atoms + count;
        };
        return {true, listed(extentsAtom_), listed(requestAtom_)};
    }

    // The frame the window manager will put around the window, asked for before the first map.
    std::optional<QMargins> FrameInAdvance() const
    {
        // The other connection's request must find the window and the hints the manager sizes
        // its frame by (fixed size, no resize handles) as the toolkit has set them: a round trip
        // on the toolkit's connection has the server handle everything sent on it so far.
        const Reply<xcb_get_input_focus_reply_t> sync(xcb_get_input_focus_reply(
            connection_, xcb_get_input_focus(connection_), nullptr));
        if (!sync)
            return std::nullopt;
        return AskFrameExtents(window_, Root(), requestAtom_, extentsAtom_, frameExtentsWait);
    }

    xcb_window_t Root() const
    {
        return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }

    // The frame and the window's position as X has them now: one round trip.
    Frame ReadFrame() const
    {
        Frame frame;
        const auto extentsCookie = xcb_get_property(connection_, 0, window_, extentsAtom_,
                                                    XCB_ATOM_CARDINAL, 0, 4);
        const auto positionCookie = xcb_translate_coordinates(connection_, window_, Root(), 0, 0);
        const auto attributesCookie = xcb_get_window_attributes(connection_, window_);
        Reply<xcb_get_property_reply_t> extents(
            xcb_get_property_reply(connection_, extentsCookie, nullptr));
        Reply<xcb_translate_coordinates_reply_t> position(
            xcb_translate_coordinates_reply(connection_, positionCookie, nullptr));
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection_, attributesCookie, nullptr));
        if (!position || !attributes)
            return frame;
        frame.known = true;
        frame.position = {position->dst_x, position->dst_y};
        frame.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        if (HoldsExtents(extents.get())) {
            frame.extents = ExtentsFrom(extents.get());
            frame.framed = true;
        } else if (frameFromParent_) {
            if (const auto parentFrame = FrameAround(frame.position)) {
                frame.extents = *parentFrame;
                frame.framed = true;
            }
        }
        return frame;
    }

    // The frame as the outermost window that the manager put the window in, around the
    // window's place on the screen; nothing while the window is still the root's child.
    std::optional<QMargins> FrameAround(const QPoint& position) const
    {
        const xcb_window_t root = Root();
        xcb_window_t outer = window_;
        for (int depth = 0; depth < maxFrameDepth; ++depth) {
            const Reply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(connection_, xcb_query_tree(connection_, outer), nullptr));
            if (!tree)
                return std::nullopt;
            if (tree->parent == root)
                break;
            outer = tree->parent;
        }
        if (outer == window_)
            return std::nullopt;
        const Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, outer), nullptr));
        if (!geometry)
            return std::nullopt;
        const QRect inner(position, WindowSize());
        const QRect outerRect(geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                              geometry->height + 2 * geometry->border_width);
        return QMargins(inner.left() - outerRect.left(), inner.top() - outerRect.top(),
                        outerRect.right() - inner.right(), outerRect.bottom() - inner.bottom());
    }

    // Asks for the window to go where its frame is centred; the answer comes as a configure
    // notification.
    void Request(const Frame& now, const QMargins& extents)
    {
        const QPoint target = CentredPosition(extents);
        placed_ = target;
        placedExtents_ = extents;
        if (now.known && now.position == target) {
            pending_ = false;
            return;
        }
        const std::uint32_t values[] = {static_cast<std::uint32_t>(target.x()),
                                        static_cast<std::uint32_t>(target.y())};
        const auto cookie = xcb_configure_window(
            connection_, window_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
        xcb_flush(connection_);
        requestSequence_ = static_cast<std::uint16_t>(cookie.sequence);
        pending_ = true;
        answered_ = false;
        ++requests_;
    }

    void CheckFrame()
    {
        if (!watching_)
            return;
        const Frame now = ReadFrame();
        if (!now.known)
            return;
        // The window a manager puts the window in is its frame only once both are shown: i3
        // reparents into a window of the tiling layout's size and gives it the floating size
        // before mapping it.
        if (frameFromParent_ && !now.viewable)
            return;
        const QPoint target = CentredPosition(now.extents);
        if (now.position == target) {
            pending_ = false;
            placed_ = target;
            placedExtents_ = now.extents;
            settled_ = settled_ || (now.framed && now.viewable);
            return;
        }
        if (pending_ && !answered_)
            return;
        // Answered, and put elsewhere in the frame it was asked for: a window manager that
        // places windows itself. It is asked again a few times, since an answer can be taken
        // from a notification that was on its way before the request.
        if (pending_ && now.viewable && now.framed && now.extents == placedExtents_ &&
            ++refusals_ >= maxRefusals) {
            EndFrameWatch();
            return;
        }
        // Seen centred in this frame and now elsewhere in it: the user put it there, and there
        // it stays. (A new frame is the window manager's doing, and is centred again.)
        if ((settled_ && now.viewable && now.extents == placedExtents_) ||
            requests_ >= maxRequests) {
            EndFrameWatch();
            return;
        }
        Request(now, now.extents);
    }

    void EndFrameWatch()
    {
        if (!watching_)
            return;
        watching_ = false;
        check_.stop();
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    // A screen changed: a window that is no longer wholly on its screen is centred on it again,
    // unless the user placed it where it stays wholly on some screen.
    void ScreensChanged()
    {
        if (!form_->isVisible() || screen_() == nullptr)
            return;
        QRect frame;
        bool userPlaced = false;
        QList<QRect> areas;
        if (connection_ != nullptr) {
            TakeAtoms();
            const Frame now = ReadFrame();
            if (!now.known)
                return;
            frame = QRect(now.position, WindowSize()).marginsAdded(now.extents);
            userPlaced = now.position != placed_;
            for (const QScreen* screen : QGuiApplication::screens())
                areas.append({screen->geometry().topLeft(),
                              screen->geometry().size() * screen->devicePixelRatio()});
            if (ScreenArea().contains(frame))
                return;
            if (userPlaced && std::any_of(areas.begin(), areas.end(),
                                          [&](const QRect& a) { return a.contains(frame); }))
                return;
            Request(now, now.extents);
            return;
        }
        frame = form_->frameGeometry();
        userPlaced = frame.topLeft() != placedFrame_;
        if (screen_()->geometry().contains(frame))
            return;
        for (const QScreen* screen : QGuiApplication::screens()) {
            if (userPlaced && screen->geometry().contains(frame))
                return;
        }
        MoveFrameThroughToolkit();
    }

    static constexpr int maxRequests = 16;
    static constexpr int maxRefusals = 3;
    static constexpr int maxFrameDepth = 8;

    QWidget* form_;
    std::function<QScreen*()> screen_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    xcb_atom_t extentsAtom_ = XCB_ATOM_NONE;
    xcb_atom_t supportedAtom_ = XCB_ATOM_NONE;
    xcb_atom_t requestAtom_ = XCB_ATOM_NONE;
    std::optional<std::array<xcb_intern_atom_cookie_t, 3>> atomCookies_;
    QTimer check_;
    bool watching_ = false;
    bool pending_ = false;
    bool answered_ = false;
    bool settled_ = false;
    bool askedInAdvance_ = false;
    bool frameFromParent_ = false;
    int requests_ = 0;
    int refusals_ = 0;
    std::uint16_t requestSequence_ = 0;
    QPoint placed_;
    QMargins placedExtents_;
    QPoint placedFrame_;
};

} // namespace

WindowPlacement* InstallWindowPlacement(QWidget* window, std::function<QScreen*()> screen)
{
    return new FramePlacement(window, std::move(screen));
}
