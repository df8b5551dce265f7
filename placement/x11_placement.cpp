#include "x11_placement.h"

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

} // namespace

X11Placement::X11Placement(QWidget* window, xcb_connection_t* connection)
    : WindowPlacement(window), connection_(connection), pendingAtoms_(connection)
{
    check_.setSingleShot(true);
    check_.setInterval(0);
    connect(&check_, &QTimer::timeout, this, [this] { CheckFrame(); });
}

X11Placement::~X11Placement()
{
    if (QCoreApplication::instance() != nullptr && WatchesEvents(state_.stage))
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void X11Placement::Shown()
{
    window_ = static_cast<xcb_window_t>(Window()->winId());
    atoms_ = pendingAtoms_.Take();
    const WindowManagerSupport support =
        atoms_.extents == XCB_ATOM_NONE ? WindowManagerSupport{} : SupportOf(connection_, atoms_);
    if (support.managed)
        support_ = support;
    placement_event::Shown shown{support.managed, support.answersFrameRequests, std::nullopt,
                                 CentringTarget()};
    if (AsksFrameInAdvance(state_, support.answersFrameRequests)) {
        shown.answer = FrameInAdvance(connection_, window_, atoms_, frameExtentsWait);
        if (!shown.answer)
            qCDebug(placementLog,
                    "no answer to the frame request within %lld ms: the place "
                    "is asked for a frame of the usual size",
                    static_cast<long long>(frameExtentsWait.count()));
    }
    Handle(shown, "shown");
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
            Handle(placement_event::Changed{}, "frame extents changed");
        break;
    }
    case XCB_CONFIGURE_NOTIFY:
        if (static_cast<const xcb_configure_notify_event_t*>(message)->window == window_) {
            // A notification that the manager sent itself comes with the send-event bit; the
            // sequence number of an event is that of the last request of ours the server had
            // handled.
            const placement_event::Configured configured{
                (event->response_type & 0x80) != 0,
                static_cast<std::int16_t>(event->sequence - requestSequence_) >= 0};
            Handle(configured, "configure notification");
        }
        break;
    case XCB_MAP_NOTIFY:
        if (static_cast<const xcb_map_notify_event_t*>(message)->window == window_)
            Handle(placement_event::Changed{}, "mapped");
        break;
    case XCB_EXPOSE:
        // Placed before it was mapped, the window is seen in its frame only once it is
        // viewable: mapped, and its first exposure comes once the frame around it is mapped too.
        if (static_cast<const xcb_expose_event_t*>(message)->window == window_)
            Handle(placement_event::Changed{true}, "exposed");
        break;
    case XCB_KEY_PRESS:
    case XCB_BUTTON_PRESS:
        // The watch is ended outside the toolkit's delivery of the event.
        if (static_cast<const xcb_key_press_event_t*>(message)->event == window_)
            QTimer::singleShot(
                0, this, [this] { Handle(placement_event::Touched{}, "touched by the user"); });
        break;
    default:
        break;
    }
    return false;
}

Target X11Placement::CentringTarget() const
{
    const QScreen* screen = Screen();
    const QRect area = screen == nullptr
                           ? QRect()
                           : DevicePixelArea(screen->geometry(), screen->devicePixelRatio());
    return {area, Window()->size() * Window()->devicePixelRatio()};
}

std::optional<FrameNow> X11Placement::ReadFrameNow() const
{
    // A manager that reparents the window and never reports its frame (i3) shows its frame
    // as the window it put the window in.
    const WindowFrame frame =
        ReadFrame(connection_, window_, atoms_.extents, CentringTarget().windowSize,
                  support_.managed && !support_.reportsFrames);
    if (!frame.known)
        return std::nullopt;
    return FrameNow{frame.viewable, frame.framed, frame.extents, frame.position};
}

void X11Placement::Handle(const PlacementEvent& event, const char* cause)
{
    const PlacementStage before = state_.stage;
    const PlacementStep step = NextPlacement(state_, event);
    state_ = step.state;
    if (state_.stage != before)
        qCDebug(placementLog, "%s -> %s (%s)", StageName(before), StageName(state_.stage), cause);
    if (state_.stage == PlacementStage::AwaitingManagersPlace &&
        before != PlacementStage::AwaitingManagersPlace)
        qCDebug(placementLog, "the window manager tells no frame in advance: it places the "
                              "window itself");
    Carry(step.request);
    if (!WatchesEvents(before) && WatchesEvents(state_.stage)) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    } else if (WatchesEvents(before) && !WatchesEvents(state_.stage)) {
        check_.stop();
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

void X11Placement::Carry(const PlacementRequest& request)
{
    switch (request.kind) {
    case PlacementRequest::Kind::None:
        break;
    case PlacementRequest::Kind::MoveThroughToolkit:
        MoveFrameThroughToolkit();
        break;
    case PlacementRequest::Kind::AskForFrameCorner:
        AskForFrameCorner(request);
        break;
    case PlacementRequest::Kind::Move:
        Move(request);
        break;
    case PlacementRequest::Kind::ReadFrame:
        check_.start();
        break;
    }
}

// Asks, through the toolkit, for the frame's outer corner: the toolkit states NorthWest gravity
// in the window's size hints for a place asked for with the frame.
void X11Placement::AskForFrameCorner(const PlacementRequest& request)
{
    const QPoint corner = request.asked;
    // The toolkit keeps a screen's top left as X has it and scales the rest.
    const QPoint origin = CentringTarget().area.topLeft();
    const QPoint place =
        origin + (QPointF(corner - origin) / Window()->devicePixelRatio()).toPoint();
    // The widget is moved too: shown, it hands the toolkit's window its own geometry where the
    // two differ, and that asks for the window's own corner again, under Static gravity.
    Window()->move(place);
    Window()->windowHandle()->setFramePosition(place);
    const QMargins& extents = request.frame;
    qCDebug(placementLog,
            "asked for the frame's corner at %d,%d, for a frame of %d,%d,%d,%d "
            "(left, top, right, bottom)",
            corner.x(), corner.y(), extents.left(), extents.top(), extents.right(),
            extents.bottom());
}

// Asks X for the window's place; the answer comes as a configure notification.
void X11Placement::Move(const PlacementRequest& request)
{
    const QPoint& asked = request.asked;
    const std::uint32_t values[] = {static_cast<std::uint32_t>(asked.x()),
                                    static_cast<std::uint32_t>(asked.y())};
    const auto cookie = xcb_configure_window(connection_, window_,
                                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    xcb_flush(connection_);
    requestSequence_ = static_cast<std::uint16_t>(cookie.sequence);
    const QMargins& extents = request.frame;
    qCDebug(placementLog,
            "moving the window from %d,%d to %d,%d (asked for %d,%d) to centre "
            "its frame of %d,%d,%d,%d (left, top, right, bottom)",
            request.from.x(), request.from.y(), request.target.x(), request.target.y(), asked.x(),
            asked.y(), extents.left(), extents.top(), extents.right(), extents.bottom());
}

void X11Placement::CheckFrame()
{
    if (!WatchesEvents(state_.stage))
        return;
    if (const auto now = ReadFrameNow())
        Handle(placement_event::FrameRead{*now, CentringTarget()}, "frame read");
}

void X11Placement::ScreensChanged()
{
    if (!Window()->isVisible() || Screen() == nullptr)
        return;
    atoms_ = pendingAtoms_.Take();
    const auto now = ReadFrameNow();
    if (!now)
        return;
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas.append(DevicePixelArea(screen->geometry(), screen->devicePixelRatio()));
    Handle(placement_event::ScreensChanged{*now, CentringTarget(), areas}, "screens changed");
}

} // namespace quibrel
