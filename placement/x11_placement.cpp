#include "x11_placement.h"

#include "first_place_rule.h"
#include "screen_change_rule.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <chrono>

namespace quibrel {

namespace {

// QT_LOGGING_RULES="quibrel.placement.debug=true" tells how the window found its place.
Q_LOGGING_CATEGORY(placementLog, "quibrel.placement", QtWarningMsg)

// How long the window is held back for the window manager's answer. An answering manager
// answers within a few scheduler slices even on a busy machine; one that lists the request
// and never answers costs this much once, at start (bench/README.md has the figures).
constexpr std::chrono::milliseconds frameExtentsWait{100};

constexpr int maxRequests = 16;
constexpr int maxRefusals = 3;

} // namespace

X11Placement::X11Placement(QWidget* window, std::function<QScreen*()> screen,
                           xcb_connection_t* connection)
    : WindowPlacement(window, std::move(screen)), connection_(connection), pendingAtoms_(connection)
{
    check_.setSingleShot(true);
    check_.setInterval(0);
    connect(&check_, &QTimer::timeout, this, [this] { CheckFrame(); });
}

X11Placement::~X11Placement()
{
    if (QCoreApplication::instance() != nullptr)
        EndFrameWatch();
}

void X11Placement::CentreAtShow()
{
    window_ = static_cast<xcb_window_t>(Window()->winId());
    atoms_ = pendingAtoms_.Take();
    const WindowManagerSupport support =
        atoms_.extents == XCB_ATOM_NONE ? WindowManagerSupport{} : SupportOf(connection_, atoms_);
    // Without a window manager there is no frame to wait for, and the window goes where it asks.
    if (watching_ || !support.managed) {
        // Moved by the toolkit, the window states Static gravity again.
        MoveFrameThroughToolkit();
        askedForFrameCorner_ = false;
        placed_ = CentredPosition({});
        return;
    }
    // A manager that reparents the window and never reports its frame (i3) shows its frame
    // as the window it put the window in.
    frameFromParent_ = !support.reportsFrames;
    std::optional<QMargins> answer;
    if (support.answersFrameRequests && !askedInAdvance_) {
        askedInAdvance_ = true;
        answer = FrameInAdvance(connection_, window_, atoms_, frameExtentsWait);
        if (!answer)
            qCDebug(placementLog,
                    "no answer to the frame request within %lld ms: the place "
                    "is asked for a frame of the usual size",
                    static_cast<long long>(frameExtentsWait.count()));
    }
    // Before the first map, the first place puts the frame in the centre from its first map
    // on; the watch below still catches a frame that comes otherwise.
    const FirstPlace first = ChooseFirstPlace(support.answersFrameRequests, answer);
    if (first.managersOwn) {
        leftToManager_ = true;
        placed_ = CentredPosition({});
        qCDebug(placementLog, "the window manager tells no frame in advance: it places the "
                              "window itself");
    } else {
        AskForFrameCorner(first.frame);
    }
    watching_ = true;
    QCoreApplication::instance()->installNativeEventFilter(this);
}

// Asks, through the toolkit, for the frame's outer corner where the frame is centred: the
// toolkit states NorthWest gravity in the window's size hints for a place asked for with the
// frame, and the window manager maps the frame there.
void X11Placement::AskForFrameCorner(const QMargins& extents)
{
    const QPoint target = CentredPosition(extents);
    placed_ = target;
    placedExtents_ = extents;
    askedForFrameCorner_ = true;
    const QPoint corner = target - QPoint(extents.left(), extents.top());
    // The toolkit keeps a screen's top left as X has it and scales the rest.
    const QPoint origin = ScreenArea().topLeft();
    const QPoint place =
        origin + (QPointF(corner - origin) / Window()->devicePixelRatio()).toPoint();
    // The widget is moved too: shown, it hands the toolkit's window its own geometry where the
    // two differ, and that asks for the window's own corner again, under Static gravity.
    Window()->move(place);
    Window()->windowHandle()->setFramePosition(place);
    qCDebug(placementLog,
            "asked for the frame's corner at %d,%d, for a frame of %d,%d,%d,%d "
            "(left, top, right, bottom)",
            corner.x(), corner.y(), extents.left(), extents.top(), extents.right(),
            extents.bottom());
}

bool X11Placement::nativeEventFilter(const QByteArray& type, void* message, qintptr* /*result*/)
{
    if (type != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7F) {
    case XCB_PROPERTY_NOTIFY: {
        const auto* change = static_cast<const xcb_property_notify_event_t*>(message);
        if (change->window == window_ && change->atom == atoms_.extents)
            check_.start();
        break;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto* configure = static_cast<const xcb_configure_notify_event_t*>(message);
        if (configure->window == window_) {
            // A manager tells a window where it put it in a configure notification of its own
            // (ICCCM), once it has placed it.
            placeTold_ = placeTold_ || (event->response_type & 0x80) != 0;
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

QRect X11Placement::ScreenArea() const
{
    const QScreen* screen = Screen();
    if (screen == nullptr)
        return {};
    return DevicePixelArea(screen->geometry(), screen->devicePixelRatio());
}

QSize X11Placement::WindowSize() const
{
    return Window()->size() * Window()->devicePixelRatio();
}

// Where the window goes for its frame to be centred on the screen, in device pixels.
QPoint X11Placement::CentredPosition(const QMargins& extents) const
{
    const QRect area = ScreenArea();
    const QSize outer = WindowSize().grownBy(extents);
    return {area.x() + (area.width() - outer.width()) / 2 + extents.left(),
            area.y() + (area.height() - outer.height()) / 2 + extents.top()};
}

WindowFrame X11Placement::ReadFrameNow() const
{
    return ReadFrame(connection_, window_, atoms_.extents, WindowSize(), frameFromParent_);
}

// Asks for the window to go where its frame is centred; the answer comes as a configure
// notification.
void X11Placement::Request(const WindowFrame& now, const QMargins& extents)
{
    const QPoint target = CentredPosition(extents);
    // Asked for a place in this frame before, the manager has put the window elsewhere.
    const bool missed =
        pending_ && answered_ && extents == placedExtents_ && now.position != positionAtRequest_;
    placed_ = target;
    placedExtents_ = extents;
    if (now.known && now.position == target) {
        pending_ = false;
        return;
    }
    // A place is asked for in the terms of the window's gravity: the frame's corner where the
    // first place was asked for so. A manager that took the last place asked for as another
    // corner (a manager that ignores the gravity, or frames the window otherwise than it
    // reports) is asked for that place moved by what it missed.
    QPoint asked = askedForFrameCorner_ ? target - QPoint(extents.left(), extents.top()) : target;
    if (missed)
        asked = lastAsked_ + (target - now.position);
    const std::uint32_t values[] = {static_cast<std::uint32_t>(asked.x()),
                                    static_cast<std::uint32_t>(asked.y())};
    const auto cookie = xcb_configure_window(connection_, window_,
                                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    xcb_flush(connection_);
    qCDebug(placementLog,
            "moving the window from %d,%d to %d,%d (asked for %d,%d) to centre "
            "its frame of %d,%d,%d,%d (left, top, right, bottom)",
            now.position.x(), now.position.y(), target.x(), target.y(), asked.x(), asked.y(),
            extents.left(), extents.top(), extents.right(), extents.bottom());
    lastAsked_ = asked;
    positionAtRequest_ = now.position;
    requestSequence_ = static_cast<std::uint16_t>(cookie.sequence);
    pending_ = true;
    answered_ = false;
    ++requests_;
}

void X11Placement::CheckFrame()
{
    if (!watching_)
        return;
    const WindowFrame now = ReadFrameNow();
    if (!now.known)
        return;
    // Until the window is shown in its frame, its place is the manager's to give: a window that
    // asked for its frame's corner stands there until the manager frames it, KWin maps the
    // window at the screen's corner and reports its frame before it places it, and i3
    // reparents into a window of the tiling layout's size and gives it the floating size
    // before mapping it.
    if (!now.viewable || !now.framed || (leftToManager_ && !placeTold_))
        return;
    const QRect frame = QRect(now.position, WindowSize()).marginsAdded(now.extents);
    if (!OffCentre(frame, ScreenArea())) {
        pending_ = false;
        placed_ = now.position;
        placedExtents_ = now.extents;
        settled_ = settled_ || now.framed;
        return;
    }
    if (pending_ && !answered_)
        return;
    if (pending_ && now.extents == placedExtents_) {
        // Still where it was asked from: the answer was a notification on its way before the
        // request, and the manager's is still to come. (Asked again for the same place, a
        // manager may leave the window as it is and say nothing.)
        if (now.position == positionAtRequest_) {
            answered_ = false;
            return;
        }
        // Answered, and put elsewhere in the frame it was asked for: a manager that took the
        // place for another corner, or places windows itself. It is asked again a few times.
        if (++refusals_ >= maxRefusals) {
            EndFrameWatch();
            return;
        }
    } else if (!pending_ && settled_ && now.extents == placedExtents_) {
        // Seen centred in this frame and now elsewhere in it: the user put it there, and
        // there it stays. (A new frame is the window manager's doing, and is centred again.)
        EndFrameWatch();
        return;
    }
    if (requests_ >= maxRequests) {
        EndFrameWatch();
        return;
    }
    Request(now, now.extents);
}

void X11Placement::EndFrameWatch()
{
    if (!watching_)
        return;
    watching_ = false;
    check_.stop();
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

void X11Placement::ScreensChanged()
{
    if (!Window()->isVisible() || Screen() == nullptr)
        return;
    atoms_ = pendingAtoms_.Take();
    const WindowFrame now = ReadFrameNow();
    if (!now.known)
        return;
    const QRect frame = QRect(now.position, WindowSize()).marginsAdded(now.extents);
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas.append(DevicePixelArea(screen->geometry(), screen->devicePixelRatio()));
    if (CentresAgain(frame, ScreenArea(), areas, now.position != placed_))
        Request(now, now.extents);
}

} // namespace quibrel
