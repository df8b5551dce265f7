/*
 * Checks how the placement moves from stage to stage as a function of values: a state and one
 * event go into quibrel::NextPlacement, and the stage and request that come out are compared with
 * a table. No window or display takes part. At and Asked build the starting states and Read the
 * frame readings; each row carries its own state, so the rows do not depend on their order. A
 * second, smaller table covers AsksFrameInAdvance, which decides from the stage and the manager's
 * listed requests.
 */
#include "placement_states.h"

#include <QTest>

// The X11 placement's stages and what it asks for on each event, for the launcher's window
// (274x93) on a screen of 1920x1080 under managers that frame it with a border and a title bar
// (1,22,1,1, openbox) or a title bar alone (0,37,0,0, metacity). Where a frame of 1,22,1,1 is
// centred, the window stands at 823,504 and the frame's corner at 822,482; in a frame of
// 0,37,0,0, at 823,512 and 823,475.
using quibrel::PlacementEvent;
using quibrel::PlacementStage;
using quibrel::PlacementState;
using Kind = quibrel::PlacementRequest::Kind;
namespace event = quibrel::placement_event;

// Test-data columns carry their values by meta-type. The macro specialises a Qt template, so it
// has to stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(PlacementState)
Q_DECLARE_METATYPE(PlacementEvent)

namespace {

const quibrel::Target target{QRect(0, 0, 1920, 1080), QSize(274, 93)};
// Left, top, right, bottom. The frame is 274+1+1 = 276 wide and 93+22+1 = 116 high, so its centred
// corner is (1920-276)/2 = 822 and (1080-116)/2 = 482; the left and top margins added give the
// window's 823,504.
constexpr QMargins openbox(1, 22, 1, 1);
// Without side borders the frame is 274 wide and 93+37 = 130 high: its corner stands at
// (1080-130)/2 = 475 and the window 37 lower, at 512.
constexpr QMargins metacity(0, 37, 0, 0);

// A window asked for its frame's corner in an openbox frame, at that stage.
PlacementState At(PlacementStage stage)
{
    PlacementState state;
    state.stage = stage;
    state.corner = quibrel::AskedCorner::Frame;
    state.placed = {823, 504};
    state.placedExtents = openbox;
    return state;
}

// A window moved to 823,504 from 700,400 by asking for the frame's corner at 822,482.
PlacementState Asked(PlacementStage stage, int refusals = 0)
{
    PlacementState state = At(stage);
    // The first request and one more for each refusal, so the two counters agree: 15 refusals go
    // with 16 requests.
    state.requests = 1 + refusals;
    state.refusals = refusals;
    state.lastAsked = {822, 482};
    // Differs from placed, so that a reading of 700,400 means the window has not moved since the
    // request.
    state.positionAtRequest = {700, 400};
    return state;
}

// The position is the window's own, not its frame's corner. The defaults describe a viewable
// window in an openbox frame, so a row spells out only what departs from that.
PlacementEvent Read(QPoint position, QMargins extents = openbox, bool viewable = true,
                    bool framed = true)
{
    return event::FrameRead{{viewable, framed, extents, position}, target};
}

} // namespace

class PlacementStatesTest : public QObject {
    Q_OBJECT

private slots:
    void Transitions_data();
    void Transitions();
    void FrameAskedForInAdvanceOnce_data();
    void FrameAskedForInAdvanceOnce();
};

void PlacementStatesTest::Transitions_data()
{
    QTest::addColumn<PlacementState>("before");
    // Qt Test checks a streamed value's type against its column, so the rows wrap a bare event in
    // PlacementEvent.
    QTest::addColumn<PlacementEvent>("happened");
    QTest::addColumn<PlacementStage>("after");
    QTest::addColumn<Kind>("request");
    QTest::addColumn<QPoint>("asked"); // for a move or the frame's corner

    const PlacementState notShown;
    const QPoint none;
    // shown
    QTest::newRow("shown, the manager answers the frame request")
        << notShown << PlacementEvent(event::Shown{true, true, openbox, target})
        << PlacementStage::AskedInAdvance << Kind::AskForFrameCorner << QPoint(822, 482);
    // No extents arrived, yet the corner asked for is the one that a frame of 1,22,1,1 needs.
    QTest::newRow("shown, the manager answers too late: a frame of the usual size")
        << notShown << PlacementEvent(event::Shown{true, true, std::nullopt, target})
        << PlacementStage::AskedInAdvance << Kind::AskForFrameCorner << QPoint(822, 482);
    // Shown carries whether a manager runs, whether it lists the frame request, the extents it
    // answered and the target. Without the frame request the first place is left to the manager
    // and nothing is asked yet.
    QTest::newRow("shown, the manager lists no frame request (KWin)")
        << notShown << PlacementEvent(event::Shown{true, false, std::nullopt, target})
        << PlacementStage::AwaitingManagersPlace << Kind::None << none;
    // With no manager the toolkit does the moving, and the stage stays NotShown, in which no
    // events are watched.
    QTest::newRow("shown without a window manager")
        << notShown << PlacementEvent(event::Shown{false, false, std::nullopt, target})
        << PlacementStage::NotShown << Kind::MoveThroughToolkit << none;
    QTest::newRow("shown again while watched")
        << At(PlacementStage::WatchingForUser)
        << PlacementEvent(event::Shown{true, true, std::nullopt, target})
        << PlacementStage::WatchingForUser << Kind::MoveThroughToolkit << none;
    QTest::newRow("shown again once ended")
        << At(PlacementStage::Ended)
        << PlacementEvent(event::Shown{true, true, std::nullopt, target})
        << PlacementStage::AskedInAdvance << Kind::AskForFrameCorner << QPoint(822, 482);
    // the manager's own place
    QTest::newRow("left to the manager, read before it told its place")
        << At(PlacementStage::AwaitingManagersPlace) << Read({0, 0})
        << PlacementStage::AwaitingManagersPlace << Kind::None << none;
    // The first flag of Configured marks a notification from the manager, the second one that
    // follows the last request. In this stage only the first moves things on, as this row and the
    // next show.
    QTest::newRow("left to the manager, a configure notification of the toolkit's")
        << At(PlacementStage::AwaitingManagersPlace)
        << PlacementEvent(event::Configured{false, true}) << PlacementStage::AwaitingManagersPlace
        << Kind::ReadFrame << none;
    QTest::newRow("left to the manager, which tells its place")
        << At(PlacementStage::AwaitingManagersPlace)
        << PlacementEvent(event::Configured{true, false}) << PlacementStage::AskedInAdvance
        << Kind::ReadFrame << none;
    // the first frame
    QTest::newRow("asked in advance, exposed")
        << At(PlacementStage::AskedInAdvance) << PlacementEvent(event::Changed{true})
        << PlacementStage::AskedInAdvance << Kind::ReadFrame << none;
    QTest::newRow("asked in advance, not yet viewable")
        << At(PlacementStage::AskedInAdvance) << Read({823, 504}, openbox, false)
        << PlacementStage::AskedInAdvance << Kind::None << none;
    // The position is the frame's corner, 822,482, because no margins are known yet. Judged now it
    // would look misplaced, so the decision waits for the frame.
    QTest::newRow("asked in advance, viewable before its frame is told")
        << At(PlacementStage::AskedInAdvance) << Read({822, 482}, QMargins(), true, false)
        << PlacementStage::AskedInAdvance << Kind::None << none;
    QTest::newRow("asked in advance, framed as asked")
        << At(PlacementStage::AskedInAdvance) << Read({823, 504}) << PlacementStage::WatchingForUser
        << Kind::None << none;
    QTest::newRow("asked in advance, a pixel off")
        << At(PlacementStage::AskedInAdvance) << Read({824, 505}) << PlacementStage::WatchingForUser
        << Kind::None << none;
    // The corner 822,482 was granted, but this frame has no left border and a title bar of 37,
    // which puts the window at 822,482+37 = 519. The move asks for the corner that centres the new
    // frame.
    QTest::newRow("asked in advance, framed otherwise: the frame's corner asked for")
        << At(PlacementStage::AskedInAdvance) << Read({822, 519}, metacity)
        << PlacementStage::Placed << Kind::Move << QPoint(823, 475);
    // the answer to a move
    QTest::newRow("placed, read before the answer")
        << Asked(PlacementStage::Placed) << Read({700, 400}) << PlacementStage::Placed << Kind::None
        << none;
    QTest::newRow("placed, a configure notification from before the request")
        << Asked(PlacementStage::Placed) << PlacementEvent(event::Configured{false, false})
        << PlacementStage::Placed << Kind::ReadFrame << none;
    QTest::newRow("placed, answered")
        << Asked(PlacementStage::Placed) << PlacementEvent(event::Configured{false, true})
        << PlacementStage::Answered << Kind::ReadFrame << none;
    QTest::newRow("placed, centred before the answer")
        << Asked(PlacementStage::Placed) << Read({823, 504}) << PlacementStage::WatchingForUser
        << Kind::None << none;
    // The position still equals positionAtRequest, so the stage drops back to Placed and waits on,
    // without a second request.
    QTest::newRow("answered, still where it was asked from: the answer is to come")
        << Asked(PlacementStage::Answered) << Read({700, 400}) << PlacementStage::Placed
        << Kind::None << none;
    QTest::newRow("answered, centred") << Asked(PlacementStage::Answered) << Read({823, 504})
                                       << PlacementStage::WatchingForUser << Kind::None << none;
    // The miss, 823-803 = 20, is added to the last corner asked for: 822+20 = 842. A manager that
    // shifts windows by a fixed amount then puts this one at 823.
    QTest::newRow("answered, put 20 px left of the place: asked again by what it missed")
        << Asked(PlacementStage::Answered) << Read({803, 504}) << PlacementStage::Placed
        << Kind::Move << QPoint(842, 482);
    // Two refusals are on record and this miss makes the third. Without a limit the launcher and a
    // manager that insists on its own place could go on moving the window.
    QTest::newRow("answered, put elsewhere a third time: it ends")
        << Asked(PlacementStage::Answered, 2) << Read({803, 504}) << PlacementStage::Ended
        << Kind::None << none;
    QTest::newRow("answered, in another frame: asked for its corner")
        << Asked(PlacementStage::Answered) << Read({822, 519}, metacity) << PlacementStage::Placed
        << Kind::Move << QPoint(823, 475);
    QTest::newRow("answered, off centre after 16 moves: it ends")
        << Asked(PlacementStage::Answered, 15) << Read({822, 519}, metacity)
        << PlacementStage::Ended << Kind::None << none;
    // the user
    QTest::newRow("watching, exposed")
        << At(PlacementStage::WatchingForUser) << PlacementEvent(event::Changed{true})
        << PlacementStage::WatchingForUser << Kind::None << none;
    QTest::newRow("watching, its frame property changed")
        << At(PlacementStage::WatchingForUser) << PlacementEvent(event::Changed{false})
        << PlacementStage::WatchingForUser << Kind::ReadFrame << none;
    // The extents are the same as before, so the frame does not explain the new position and the
    // window is left there.
    QTest::newRow("watching, moved in the same frame: the user's place")
        << At(PlacementStage::WatchingForUser) << Read({100, 100}) << PlacementStage::Ended
        << Kind::None << none;
    QTest::newRow("watching, a new frame: centred again")
        << At(PlacementStage::WatchingForUser) << Read({823, 504}, metacity)
        << PlacementStage::Placed << Kind::Move << QPoint(823, 475);
    QTest::newRow("watching, touched")
        << At(PlacementStage::WatchingForUser) << PlacementEvent(event::Touched{})
        << PlacementStage::Ended << Kind::None << none;
    QTest::newRow("placed, touched")
        << Asked(PlacementStage::Placed) << PlacementEvent(event::Touched{})
        << PlacementStage::Ended << Kind::None << none;
    // the screens
    const QList<QRect> smaller{QRect(0, 0, 1280, 720)};
    const quibrel::Target smallerTarget{smaller.front(), target.windowSize};
    QTest::newRow("screens changed, the frame still on its screen")
        << At(PlacementStage::WatchingForUser)
        << PlacementEvent(
               event::ScreensChanged{{true, true, openbox, {823, 504}}, target, {target.area}})
        << PlacementStage::WatchingForUser << Kind::None << none;
    // At 1100,700 the frame reaches from 1099 to 1375 across and from 678 to 794 down, past
    // 1280x720. Centring gives (1280-276)/2 = 502 and (720-116)/2 = 302.
    QTest::newRow("screens changed, the frame off its smaller screen: centred again")
        << At(PlacementStage::WatchingForUser)
        << PlacementEvent(
               event::ScreensChanged{{true, true, openbox, {1100, 700}}, smallerTarget, smaller})
        << PlacementStage::Placed << Kind::Move << QPoint(502, 302);
    // The end of the watch does not stop this move. The stage stays Ended, so the answer to the
    // move is not followed up.
    QTest::newRow("screens changed once ended: centred again, still ended")
        << At(PlacementStage::Ended)
        << PlacementEvent(
               event::ScreensChanged{{true, true, openbox, {1100, 700}}, smallerTarget, smaller})
        << PlacementStage::Ended << Kind::Move << QPoint(502, 302);
    // the end
    QTest::newRow("ended, a configure notification")
        << At(PlacementStage::Ended) << PlacementEvent(event::Configured{true, true})
        << PlacementStage::Ended << Kind::None << none;
    QTest::newRow("ended, read") << At(PlacementStage::Ended) << Read({100, 100})
                                 << PlacementStage::Ended << Kind::None << none;
}

void PlacementStatesTest::Transitions()
{
    QFETCH(PlacementState, before);
    QFETCH(PlacementEvent, happened);
    QFETCH(PlacementStage, after);
    QFETCH(Kind, request);
    QFETCH(QPoint, asked);

    const quibrel::PlacementStep step = quibrel::NextPlacement(before, happened);
    QCOMPARE(step.state.stage, after);
    QCOMPARE(step.request.kind, request);
    if (request == Kind::Move || request == Kind::AskForFrameCorner)
        QCOMPARE(step.request.asked, asked);
    // Tested on each stage the table ends in: events are watched in the stages between NotShown
    // and Ended, and in neither of those two.
    QCOMPARE(quibrel::WatchesEvents(after),
             after != PlacementStage::NotShown && after != PlacementStage::Ended);
}

void PlacementStatesTest::FrameAskedForInAdvanceOnce_data()
{
    QTest::addColumn<PlacementStage>("stage");
    QTest::addColumn<bool>("listsRequest");
    QTest::addColumn<bool>("asks");

    QTest::newRow("first show, the manager lists the request")
        << PlacementStage::NotShown << true << true;
    QTest::newRow("first show, the manager does not list it")
        << PlacementStage::NotShown << false << false;
    // The manager does list the request here, so it is the stage alone that rules out asking
    // again.
    QTest::newRow("shown again while watched") << PlacementStage::WatchingForUser << true << false;
    QTest::newRow("shown again once ended") << PlacementStage::Ended << true << false;
}

void PlacementStatesTest::FrameAskedForInAdvanceOnce()
{
    QFETCH(PlacementStage, stage);
    QFETCH(bool, listsRequest);
    QFETCH(bool, asks);

    PlacementState state;
    state.stage = stage;
    QCOMPARE(quibrel::AsksFrameInAdvance(state, listsRequest), asks);
}

QTEST_APPLESS_MAIN(PlacementStatesTest)
#include "placement_states_test.moc"
