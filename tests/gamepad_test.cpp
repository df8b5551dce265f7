/*
 * Checks the gamepad code without a real pad: device descriptions go into a sysfs-like tree in a
 * temporary directory, evdev events are built by hand, and plain rectangles stand for a window's
 * controls. Where a slot has a twin ending in `_data`, Qt Test runs the twin first to fill a table
 * and then the slot once for each row, with the columns fetched by name. The mapping tests carry
 * one state from event to event, so the order of the events in a row is part of what it checks.
 * Tests of the running source or of repeats need the event loop, which they turn themselves.
 */
#include "fed_pads.h"

// Qt 6.4's moc cannot read the C++20 library headers that these bring in.
#ifndef Q_MOC_RUN
#include "device_filter.h"
#include "evdev_source.h"
#include "gamepad_input.h"
#include "nearest_control.h"
#include "pad_choice.h"
#include "pad_mapping.h"
#endif

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <linux/input-event-codes.h>
#include <sys/inotify.h>
#include <unistd.h>

using quibrel::Direction;
using quibrel::PadAction;
using quibrel::PadIdentity;

namespace {

// A capability bitmap as sysfs prints it, with the given bits set.
QByteArray Bitmap(std::initializer_list<unsigned> bits)
{
    // Starting with one zero word makes an empty list print as "0" rather than as an empty string.
    QList<quint64> words(1, 0);
    for (const unsigned bit : bits) {
        // Word 0 holds bits 0 to 63, and the list grows just far enough for the bit. BTN_SOUTH is
        // 0x130, that is 304: 304 / 64 = 4 and 304 % 64 = 48, so five words are needed and bit 48
        // of the last is set.
        while (words.size() <= static_cast<qsizetype>(bit / 64))
            words.append(0);
        // The 1 has to be 64 bits wide before the shift, as shifting a plain int by 48 would be
        // undefined.
        words[bit / 64] |= quint64(1) << (bit % 64);
    }
    QByteArrayList printed;
    // The highest word is printed first, so the list is walked backwards: BTN_SOUTH alone gives
    // "1000000000000 0 0 0 0".
    for (qsizetype i = words.size() - 1; i >= 0; --i)
        printed.append(QByteArray::number(words[i], 16));
    return printed.join(' ');
}

// A pad is put together from one key map and one axis map. This key map has no direction buttons,
// so it needs axes to move with; dpadKeys brings its own four and is used with an axis map of "0".
const QByteArray padKeys = Bitmap({BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_START});
const QByteArray stickAxes = Bitmap({ABS_X, ABS_Y, ABS_RX, ABS_RY});
const QByteArray hatAxes = Bitmap({ABS_X, ABS_Y, ABS_HAT0X, ABS_HAT0Y});
const QByteArray dpadKeys =
    Bitmap({BTN_SOUTH, BTN_EAST, BTN_DPAD_UP, BTN_DPAD_DOWN, BTN_DPAD_LEFT, BTN_DPAD_RIGHT});

// One input device in a sysfs tree of the test's own.
void AddDevice(const QString& root, const QString& name, const QByteArray& keys,
               const QByteArray& axes, const QByteArray& vendor, const QByteArray& product)
{
    const QString device = root + QLatin1Char('/') + name + QStringLiteral("/device");
    // A QVERIFY that fails in a helper records the failure and returns from the helper alone, not
    // from the test that called it.
    QVERIFY(QDir().mkpath(device + QStringLiteral("/capabilities")));
    QVERIFY(QDir().mkpath(device + QStringLiteral("/id")));
    const auto write = [](const QString& path, const QByteArray& text) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Ends the value in a newline, as sysfs does, so the code under test has to cope with one.
        // An empty value leaves a file with nothing but the newline.
        file.write(text + '\n');
    };
    write(device + QStringLiteral("/capabilities/key"), keys);
    write(device + QStringLiteral("/capabilities/abs"), axes);
    write(device + QStringLiteral("/id/vendor"), vendor);
    write(device + QStringLiteral("/id/product"), product);
}

input_event Event(unsigned short type, unsigned short code, int value)
{
    // The braces zero the whole struct, so the timestamp, which is not set below, has a fixed
    // value.
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    return event;
}

// An aggregate, so that the tables can write an event as {type, code, value}; Event() turns it
// into the kernel's struct when the row runs.
struct Fed {
    unsigned short type;
    unsigned short code;
    int value;
};

} // namespace

// Test columns and the arguments a QSignalSpy records travel through Qt's meta-type system. The
// macro specialises a Qt template and so has to stand outside the unnamed namespace, after the
// types it names.
Q_DECLARE_METATYPE(QList<PadIdentity>)
Q_DECLARE_METATYPE(PadIdentity)
Q_DECLARE_METATYPE(QList<Fed>)
Q_DECLARE_METATYPE(QList<PadAction>)
Q_DECLARE_METATYPE(QList<QRect>)
Q_DECLARE_METATYPE(QList<Direction>)
Q_DECLARE_METATYPE(quibrel::ControlArea)
Q_DECLARE_METATYPE(QList<quibrel::ControlArea>)
Q_DECLARE_METATYPE(Direction)
Q_DECLARE_METATYPE(std::optional<qsizetype>)

class GamepadTest : public QObject {
    Q_OBJECT

private slots:
    void shouldReadSteamsListsAsSdlDoes_data()
    {
        // In the two list columns a null QByteArray() means that the variable is not set at all,
        // and the test then leaves its entry out of the environment.
        QTest::addColumn<QByteArray>("ignored");
        QTest::addColumn<QByteArray>("onlyThese");
        QTest::addColumn<PadIdentity>("pad");
        QTest::addColumn<bool>("ignores");
        const PadIdentity xbox{0x045e, 0x028e};
        const PadIdentity steam{0x28de, 0x11ff};
        QTest::newRow("no lists: every pad") << QByteArray() << QByteArray() << xbox << false;
        QTest::newRow("the physical pad that Steam remaps")
            << QByteArray("0x045e/0x028e,0x054c/0x0ce6") << QByteArray() << xbox << true;
        QTest::newRow("Steam's virtual pad beside it")
            << QByteArray("0x045e/0x028e,0x054c/0x0ce6") << QByteArray() << steam << false;
        QTest::newRow("upper-case digits, blanks, a stray comma")
            << QByteArray(" 0X045E/0x028E ,,") << QByteArray() << xbox << true;
        // The first entry lacks the 0x prefixes and the second has no product id. Neither may
        // match, although both hold the digits of this pad's vendor.
        QTest::newRow("an entry that does not read is passed over")
            << QByteArray("045e/028e,0x045e") << QByteArray() << xbox << false;
        QTest::newRow("only these: a listed pad")
            << QByteArray() << QByteArray("0x28de/0x11ff") << steam << false;
        QTest::newRow("only these: any other pad")
            << QByteArray() << QByteArray("0x28de/0x11ff") << xbox << true;
        QTest::newRow("only these outweighs the list to ignore")
            << QByteArray("0x28de/0x11ff") << QByteArray("0x28de/0x11ff") << steam << false;
    }

    void shouldReadSteamsListsAsSdlDoes()
    {
        QFETCH(QByteArray, ignored);
        QFETCH(QByteArray, onlyThese);
        QFETCH(PadIdentity, pad);
        QFETCH(bool, ignores);
        const QByteArray ignoredEntry = "SDL_GAMECONTROLLER_IGNORE_DEVICES=" + ignored;
        const QByteArray onlyEntry = "SDL_GAMECONTROLLER_IGNORE_DEVICES_EXCEPT=" + onlyThese;
        // A name that merely begins like the real one. A reader that compared only the start would
        // take this value as a list to ignore and drop Steam's pad, which the row with the virtual
        // pad expects to keep.
        QByteArray other = "SDL_GAMECONTROLLER_IGNORE_DEVICES_OTHER=0x28de/0x11ff";
        // The vector holds bare pointers into the byte arrays, so those must stay alive and
        // unchanged until the filter has been built. They are non-const because the environment is
        // an array of char*.
        std::vector<char*> environment{other.data()};
        QByteArray a = ignoredEntry;
        QByteArray b = onlyEntry;
        if (!ignored.isNull())
            environment.push_back(a.data());
        if (!onlyThese.isNull())
            environment.push_back(b.data());
        // The array carries no length; as with environ, a null pointer marks its end.
        environment.push_back(nullptr);
        const auto filter = quibrel::DeviceFilter::FromEnvironment(environment.data());
        QCOMPARE(filter.Ignores(pad), ignores);
    }

    void shouldChooseOnlyGamepadsBeforeOpeningThem()
    {
        QTemporaryDir sysfs;
        QVERIFY(sysfs.isValid());
        const QString root = sysfs.path();
        AddDevice(root, "event3", padKeys, stickAxes, "28de", "11ff");        // Steam's pad
        AddDevice(root, "event4", padKeys, hatAxes, "045e", "028e");          // Xbox 360
        AddDevice(root, "event5", dpadKeys, QByteArray("0"), "054c", "0ce6"); // D-pad buttons
        AddDevice(root, "event6", Bitmap({KEY_A, KEY_SPACE, KEY_ENTER}), QByteArray("0"), "1",
                  "1"); // a keyboard
        AddDevice(root, "event7", Bitmap({BTN_LEFT, BTN_RIGHT}), stickAxes, "2",
                  "2"); // a mouse-like device with axes
        AddDevice(root, "event8", Bitmap({BTN_SOUTH}), QByteArray("0"), "3",
                  "3"); // a button and no way to move
        AddDevice(root, "event9", QByteArray(), QByteArray(), "4", "4"); // unreadable: empty
        // An entry that is no event node and has no capability files; its name must not turn up
        // among the chosen ones.
        QVERIFY(QDir(root).mkpath("mouse0"));
        // The directory of nodes is never created: the choice has to be made from the sysfs tree
        // alone.
        const quibrel::InputPaths paths{root, root + "/nodes"};
        const auto chosen = [&paths](const quibrel::DeviceFilter& filter) {
            QList<QString> names;
            for (const QString& name : quibrel::EventNodes(paths)) {
                if (quibrel::IsChosenPad(paths, filter, name))
                    names.append(name);
            }
            return names;
        };
        // An empty filter leaves the capabilities to decide. Whole lists are compared, so the
        // order in which EventNodes gives the names counts as well.
        QCOMPARE(chosen({}), (QList<QString>{"event3", "event4", "event5"}));
        // The two arguments are the list to ignore and the list of the only pads allowed, with
        // nullptr for one that is not set. Here event4 has the listed ids and drops out.
        QCOMPARE(chosen({"0x045e/0x028e", nullptr}), (QList<QString>{"event3", "event5"}));
        QCOMPARE(chosen({nullptr, "0x28de/0x11ff"}), (QList<QString>{"event3"}));
        // Bits beyond the first word of the kernel's long.
        QVERIFY(quibrel::HasCapability("10000 0 0 0 0", 4 * 64 + 16));
        // The last word printed holds bits 0 to 63 and is 0 here, so bit 16 is clear; the 10000
        // belongs to word 4 and stands for bit 4 * 64 + 16 = 272. Reading the words from left to
        // right would get both checks wrong.
        QVERIFY(!quibrel::HasCapability("10000 0 0 0 0", 16));
    }

    void shouldPassOverNodesThatCannotBeOpenedAndWatchForNewOnes()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.filePath("sys");
        const QString nodes = dir.filePath("dev");
        // Only the sysfs side is made by AddDevice. The node directory has to exist before the
        // source starts, so that there is something to watch.
        QVERIFY(QDir().mkpath(nodes));
        // Both devices describe a proper pad and no filter is set, so if they are passed over it
        // is because of their nodes, not their descriptions.
        AddDevice(root, "event3", padKeys, stickAxes, "28de", "11ff");
        AddDevice(root, "event4", padKeys, stickAxes, "28de", "11ff");
        // A node that opens but is no evdev device, and one that is missing.
        QFile plain(nodes + "/event3");
        // Opening for writing creates an empty regular file, which opens like a node but does not
        // answer evdev's requests.
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        quibrel::EvdevSource source({}, {root, nodes});
        quibrel::GamepadInput input;
        QSignalSpy commands(&input, &quibrel::GamepadInput::Asked);
        source.Start(input);
        QCOMPARE(source.OpenPads(), 0);
        // A node made while the source runs is tried, and passed over as well.
        QFile late(nodes + "/event4");
        QVERIFY(late.open(QIODevice::WriteOnly));
        late.close();
        // The test body blocks the event loop, so it has to be turned here for news of the new
        // file to be handled.
        QCoreApplication::processEvents();
        QCOMPARE(source.OpenPads(), 0);
        QCOMPARE(commands.count(), 0);
    }

    // What the source tries to open shows on the node directory, whose opens the test watches.
    void shouldLeaveAPadThatSteamNamesAloneThereAtTheStartOrPluggedInLater()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.filePath("sys");
        const QString nodes = dir.filePath("dev");
        // Lies in the same temporary directory as the nodes, so a file can be moved across by a
        // plain rename.
        const QString unplugged = dir.filePath("unplugged");
        QVERIFY(QDir().mkpath(nodes));
        QVERIFY(QDir().mkpath(unplugged));
        // An Xbox 360 pad that Steam remaps and Steam's virtual pad for it, twice: the first two
        // there at the start, the others plugged in later.
        for (const char* name : {"event3", "event5"})
            AddDevice(root, name, padKeys, hatAxes, "045e", "028e");
        for (const char* name : {"event4", "event6"})
            AddDevice(root, name, padKeys, stickAxes, "28de", "11ff");
        // All four files are created before the watch is set up, so that these opens by the test
        // itself are not counted as the source's.
        for (const QString& path :
             {nodes + "/event3", nodes + "/event4", unplugged + "/event5", unplugged + "/event6"}) {
            QFile node(path);
            QVERIFY(node.open(QIODevice::WriteOnly));
        }
        // Non-blocking, so that a read from an empty queue fails at once; that is what ends the
        // loop in readOpens.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
        // A watch on a directory reports opens of the files in it, each with the file's name, and
        // also opens of the directory itself.
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(nodes).constData(), IN_OPEN) >= 0);
        QList<QString> opened;
        const auto readOpens = [&] {
            // Room for one event with the longest possible name, the least that guarantees a read
            // can succeed. The alignment is needed because the bytes are read as inotify_event
            // structs.
            alignas(inotify_event) char buffer[sizeof(inotify_event) + NAME_MAX + 1];
            for (ssize_t length; (length = ::read(watch, buffer, sizeof buffer)) > 0;) {
                // One read may return several events of different sizes: a fixed header, then
                // `len` bytes of padded name. The offset moves on by both.
                for (ssize_t offset = 0; offset < length;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                    offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    // An event without a name is about the directory itself, for instance when it
                    // is listed, and says nothing of a node.
                    if (event->len != 0)
                        opened.append(QFile::decodeName(event->name));
                }
            }
            // Reading drains the queue, so the names are gathered in `opened` over all calls and
            // the whole list is returned each time.
            return opened;
        };
        quibrel::EvdevSource source({"0x045e/0x028e", nullptr}, {root, nodes});
        quibrel::GamepadInput input;
        source.Start(input);
        // The node is moved in rather than created in place: creating it would open it and show up
        // in the watch, while a rename opens nothing.
        QVERIFY(QFile::rename(unplugged + "/event5", nodes + "/event5"));
        QVERIFY(QFile::rename(unplugged + "/event6", nodes + "/event6"));
        // The source takes the nodes in the order they came: the last one tried, the first is
        // settled.
        QTRY_VERIFY(readOpens().contains("event6"));
        // The exact list is compared: event3 and event5 must be missing, and each of Steam's pads
        // must be opened just once. `opened` was filled by the call above.
        QCOMPARE(opened, (QList<QString>{"event4", "event6"}));
    }

    void shouldMapEachEventAsAConsoleMenuDoes_data()
    {
        // `actions` has one entry for each event, None included, while `held` is the direction
        // still held after the last event of the row.
        QTest::addColumn<QList<Fed>>("events");
        QTest::addColumn<QList<PadAction>>("actions");
        QTest::addColumn<Direction>("held");
        // The ends of a signed 16-bit stick. Half the travel from the centre is about 16384, which
        // is why the rows below use 16000 as inside the dead zone and 16600 as past it.
        const int top = 32767;
        const int bottom = -32768;
        using A = PadAction;
        QTest::newRow("A goes down, comes up")
            << QList<Fed>{{EV_KEY, BTN_SOUTH, 1}, {EV_KEY, BTN_SOUTH, 0}}
            << QList<A>{A::Accept, A::None} << Direction::None;
        QTest::newRow("B") << QList<Fed>{{EV_KEY, BTN_EAST, 1}, {EV_KEY, BTN_EAST, 0}}
                           << QList<A>{A::Back, A::None} << Direction::None;
        QTest::newRow("start, select, guide, the other face buttons, triggers, right stick")
            << QList<Fed>{{EV_KEY, BTN_START, 1}, {EV_KEY, BTN_SELECT, 1}, {EV_KEY, BTN_MODE, 1},
                          {EV_KEY, BTN_NORTH, 1}, {EV_KEY, BTN_WEST, 1},   {EV_KEY, BTN_TL, 1},
                          {EV_ABS, ABS_Z, 255},   {EV_ABS, ABS_RX, top},   {EV_ABS, ABS_RY, top}}
            << QList<A>(9, A::None) << Direction::None;
        // On the vertical axes negative is up. Letting go gives an action of its own, Release, and
        // leaves no direction held.
        QTest::newRow("hat up, then let go")
            << QList<Fed>{{EV_ABS, ABS_HAT0Y, -1}, {EV_ABS, ABS_HAT0Y, 0}}
            << QList<A>{A::Move, A::Release} << Direction::None;
        // The hat's X is still -1 when Y becomes 1, so both directions are down at once: the newer
        // one takes over, with a second Move and no Release between.
        QTest::newRow("hat rolled from left to down")
            << QList<Fed>{{EV_ABS, ABS_HAT0X, -1}, {EV_ABS, ABS_HAT0Y, 1}}
            << QList<A>{A::Move, A::Move} << Direction::Down;
        // A value of 2 is the kernel's own key repeat. It must give None, or a held button would
        // repeat at two rates.
        QTest::newRow("D-pad buttons right, held (the kernel's repeat left out)")
            << QList<Fed>{{EV_KEY, BTN_DPAD_RIGHT, 1}, {EV_KEY, BTN_DPAD_RIGHT, 2}}
            << QList<A>{A::Move, A::None} << Direction::Right;
        QTest::newRow("D-pad: another button let go keeps the held one")
            << QList<Fed>{{EV_KEY, BTN_DPAD_LEFT, 1}, {EV_KEY, BTN_DPAD_UP, 0}}
            << QList<A>{A::Move, A::None} << Direction::Left;
        QTest::newRow("stick within half its travel: the dead zone")
            << QList<Fed>{{EV_ABS, ABS_X, 16000}, {EV_ABS, ABS_Y, -16000}}
            << QList<A>{A::None, A::None} << Direction::None;
        // Further travel the same way is no new press: Move comes only where the direction
        // changes, so the second event gives None.
        QTest::newRow("stick past half, further, back inside")
            << QList<Fed>{{EV_ABS, ABS_X, 16600}, {EV_ABS, ABS_X, top}, {EV_ABS, ABS_X, 100}}
            << QList<A>{A::Move, A::None, A::Release} << Direction::None;
        // Y is 32768 from the centre and X only 20000, so the longer deflection keeps the
        // direction and the second event changes nothing.
        QTest::newRow("stick up and a little right: up")
            << QList<Fed>{{EV_ABS, ABS_Y, bottom}, {EV_ABS, ABS_X, 20000}}
            << QList<A>{A::Move, A::None} << Direction::Up;
        // The hat took the hold over from the stick with the second event. When the stick then
        // returns to its centre it no longer owns the hold, so there is no Release and Down stays.
        QTest::newRow("the stick let go does not end the hat's hold")
            << QList<Fed>{{EV_ABS, ABS_X, top}, {EV_ABS, ABS_HAT0Y, 1}, {EV_ABS, ABS_X, 0}}
            << QList<A>{A::Move, A::Move, A::None} << Direction::Down;
    }

    void shouldMapEachEventAsAConsoleMenuDoes()
    {
        QFETCH(QList<Fed>, events);
        QFETCH(QList<PadAction>, actions);
        QFETCH(Direction, held);
        quibrel::PadState state = quibrel::RestingState(FedPads::stick);
        QList<PadAction> seen;
        for (const Fed& fed : events) {
            // Step hands back the next state along with the action. The state must be carried into
            // the next call, as presses, releases and takeovers show only against what was held
            // before.
            const auto step =
                quibrel::Step(state, FedPads::stick, Event(fed.type, fed.code, fed.value));
            state = step.next;
            seen.append(step.action);
        }
        QCOMPARE(seen, actions);
        QCOMPARE(state.held, held);
    }

    // Ranges as the kernel may report them, to the ends of int and past them.
    void shouldReadTheStickAtAnyRangeItReports_data()
    {
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QList<Fed>>("events");
        QTest::addColumn<QList<PadAction>>("actions");
        QTest::addColumn<QList<Direction>>("held");
        using A = PadAction;
        using D = Direction;
        // The range from -wide to wide spans four billion, more than a 32-bit int can hold,
        // although each end fits.
        const int wide = 2'000'000'000;
        // The exact centre of this range is -0.5, so neither 0 nor 1 lies on it; both have to
        // count as rest.
        QTest::newRow("all of int, at rest")
            << INT_MIN << INT_MAX
            << QList<Fed>{{EV_ABS, ABS_X, 0}, {EV_ABS, ABS_Y, 0}, {EV_ABS, ABS_X, 1}}
            << QList<A>(3, A::None) << QList<D>(3, D::None);
        QTest::newRow("all of int, each end of each axis and back")
            << INT_MIN << INT_MAX << QList<Fed>{{EV_ABS, ABS_X, INT_MAX}, {EV_ABS, ABS_X, 0},
                                                {EV_ABS, ABS_X, INT_MIN}, {EV_ABS, ABS_X, 0},
                                                {EV_ABS, ABS_Y, INT_MIN}, {EV_ABS, ABS_Y, INT_MAX},
                                                {EV_ABS, ABS_Y, 0}}
            << QList<A>{A::Move, A::Release, A::Move, A::Release, A::Move, A::Move, A::Release}
            << QList<D>{D::Right, D::None, D::Left, D::None, D::Up, D::Down, D::None};
        // From the centre at -0.5 both ends are 2147483647.5 away. The row expects X, the axis
        // moved last, to take the hold from Y.
        QTest::newRow("all of int, both axes at an end: the one further along")
            << INT_MIN << INT_MAX << QList<Fed>{{EV_ABS, ABS_Y, INT_MIN}, {EV_ABS, ABS_X, INT_MAX}}
            << QList<A>{A::Move, A::Move} << QList<D>{D::Up, D::Right};
        QTest::newRow("two billion either way, at rest and wobbling")
            << -wide << wide
            << QList<Fed>{{EV_ABS, ABS_X, 0},
                          {EV_ABS, ABS_X, 1000},
                          {EV_ABS, ABS_Y, -1000},
                          {EV_ABS, ABS_X, -1000},
                          {EV_ABS, ABS_X, 0}}
            << QList<A>(5, A::None) << QList<D>(5, D::None);
        // Three quarters of the way is 1.5 billion, past the half at one billion; dividing before
        // multiplying keeps the product within int. Going straight to the other end is a second
        // Move without a Release.
        QTest::newRow("two billion either way, past half and back")
            << -wide << wide
            << QList<Fed>{{EV_ABS, ABS_X, wide / 4 * 3}, {EV_ABS, ABS_X, -wide}, {EV_ABS, ABS_X, 0}}
            << QList<A>{A::Move, A::Move, A::Release} << QList<D>{D::Right, D::Left, D::None};
        // The span is 2147483648, one more than int holds. The centre is 1073741823, exactly
        // INT_MAX / 2.
        QTest::newRow("from minus one up: its centre and ends")
            << -1 << INT_MAX
            << QList<Fed>{{EV_ABS, ABS_X, INT_MAX / 2},
                          {EV_ABS, ABS_X, INT_MAX},
                          {EV_ABS, ABS_X, -1}}
            << QList<A>{A::None, A::Move, A::Move} << QList<D>{D::None, D::Right, D::Left};
        // Here 0 is the right-hand end and not the rest position, so the centre has to come from
        // the reported range.
        QTest::newRow("up to zero: its centre and ends")
            << INT_MIN << 0
            << QList<Fed>{{EV_ABS, ABS_X, INT_MIN / 2},
                          {EV_ABS, ABS_X, INT_MIN},
                          {EV_ABS, ABS_X, 0}}
            << QList<A>{A::None, A::Move, A::Move} << QList<D>{D::None, D::Left, D::Right};
        const QList<Fed> anywhere{{EV_ABS, ABS_X, INT_MAX}, {EV_ABS, ABS_X, INT_MIN},
                                  {EV_ABS, ABS_Y, INT_MAX}, {EV_ABS, ABS_Y, INT_MIN},
                                  {EV_ABS, ABS_X, 0},       {EV_ABS, ABS_Y, 0}};
        // A range without width has no centre to leave and no travel to take half of, so even the
        // extreme values must give None.
        QTest::newRow("minimum equal to maximum: nothing moves")
            << 7 << 7 << anywhere << QList<A>(6, A::None) << QList<D>(6, D::None);
        QTest::newRow("minimum above maximum: nothing moves")
            << INT_MAX << INT_MIN << anywhere << QList<A>(6, A::None) << QList<D>(6, D::None);
        // INT_MAX counts as 100 and INT_MIN as -100. Only the event at 0 is within the range, and
        // it lies on the centre.
        QTest::newRow("values past either end: that end")
            << -100 << 100
            << QList<Fed>{{EV_ABS, ABS_X, INT_MAX},
                          {EV_ABS, ABS_X, INT_MIN},
                          {EV_ABS, ABS_X, 0},
                          {EV_ABS, ABS_Y, INT_MAX}}
            << QList<A>{A::Move, A::Move, A::Release, A::Move}
            << QList<D>{D::Right, D::Left, D::None, D::Down};
    }

    void shouldReadTheStickAtAnyRangeItReports()
    {
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(QList<Fed>, events);
        QFETCH(QList<PadAction>, actions);
        QFETCH(QList<Direction>, held);
        const quibrel::PadAxes axes{{true, minimum, maximum}, {true, minimum, maximum}};
        quibrel::PadState state = quibrel::RestingState(axes);
        QList<PadAction> seenActions;
        QList<Direction> seenHeld;
        for (const Fed& fed : events) {
            const auto step = quibrel::Step(state, axes, Event(fed.type, fed.code, fed.value));
            state = step.next;
            seenActions.append(step.action);
            seenHeld.append(state.held);
            // While the stick holds the direction, the direction worked out afresh from the stored
            // position has to agree with the held one after every event. It is not compared while
            // something else is the holder.
            if (state.holder == quibrel::DirectionSource::Stick)
                QCOMPARE(quibrel::StickDirection(axes, state.stickX, state.stickY), state.held);
        }
        QCOMPARE(seenActions, actions);
        QCOMPARE(seenHeld, held);
    }

    void shouldRepeatAHeldDirectionUntilLetGoOrUnplugged_data()
    {
        QTest::addColumn<bool>("unplug");
        QTest::newRow("let go") << false;
        QTest::newRow("the pad goes away in the middle of the press") << true;
    }

    void shouldRepeatAHeldDirectionUntilLetGoOrUnplugged()
    {
        QFETCH(bool, unplug);
        quibrel::GamepadInput input;
        // Ownership passes to the input with Start, so a plain pointer is kept to go on feeding
        // events. Both pads are plugged in before that and are there from the beginning.
        auto owned = std::make_unique<FedPads>();
        FedPads* pads = owned.get();
        pads->Plug(1);
        pads->Plug(2);
        input.Start(std::move(owned));
        QSignalSpy commands(&input, &quibrel::GamepadInput::Asked);
        pads->Send(1, EV_ABS, ABS_HAT0Y, 1);
        // The first command has to come within Send itself, as the event loop has not been turned
        // since. Its arguments are the action and then the direction.
        QCOMPARE(commands.count(), 1);
        QCOMPARE(commands.at(0).at(1).value<Direction>(), Direction::Down);
        // As a held key: a delay, then a steady rate.
        QTRY_VERIFY_WITH_TIMEOUT(commands.count() >= 3, 5000);
        // Index 0 is the press, so index 2 is the second repeat; it must still carry the
        // direction.
        QCOMPARE(commands.at(2).at(1).value<Direction>(), Direction::Down);
        if (unplug) {
            pads->Unplug(1);
            // Events of a pad that has gone are nothing.
            pads->Send(1, EV_KEY, BTN_SOUTH, 1);
        } else {
            pads->Send(1, EV_ABS, ABS_HAT0Y, 0);
        }
        // Checked without turning the event loop: the repeat has to stop as part of the release or
        // the unplugging, not at some later tick.
        QVERIFY(!input.Repeating());
        // How many repeats came before depends on timing, so the next check counts from here
        // instead of expecting a fixed total.
        const auto count = commands.count();
        // The other pad is still there.
        pads->Send(2, EV_KEY, BTN_SOUTH, 1);
        QCOMPARE(commands.count(), count + 1);
        QCOMPARE(commands.last().at(0).value<PadAction>(), PadAction::Accept);
    }

    // The launcher's window, its controls' rectangles in the window.
    void shouldMoveToTheNearestControlThatWay_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<Direction>("direction");
        // An index into the full list of controls in the test body, or -1 where no control lies
        // that way.
        QTest::addColumn<int>("to");
        // Resolutions, VSync, Windowed, Silent, Demo, Die.
        QTest::newRow("box right: the switch level with it") << 0 << Direction::Right << 2;
        // The box covers x from 8 to 112 and Demo from 108 to 182, so an overlap of five pixels is
        // enough.
        QTest::newRow("box down: Demo, which it overlaps") << 0 << Direction::Down << 4;
        QTest::newRow("box up: nothing") << 0 << Direction::Up << -1;
        // Silent's area reaches over Die as well, but its caption covers only x from 128 to 177:
        // above Demo and short of Die, which starts at 189.
        QTest::newRow("Silent down: Demo, under its caption") << 3 << Direction::Down << 4;
        QTest::newRow("Die up: Silent, the nearest above") << 5 << Direction::Up << 3;
        QTest::newRow("Demo left: nothing level with it") << 4 << Direction::Left << -1;
    }

    void shouldMoveToTheNearestControlThatWay()
    {
        QFETCH(int, from);
        QFETCH(Direction, direction);
        QFETCH(int, to);
        // The switches are 161 wide from x = 128 and would run past the window's 274, so their
        // areas are cut to it. The second rectangle of each control is the part that it visibly
        // fills, such as a switch with its caption.
        const QRect window(0, 0, 274, 93);
        const QList<quibrel::ControlArea> controls{
            {QRect(8, 24, 105, 21), QRect(8, 24, 105, 21)},
            {QRect(128, 8, 161, 17) & window, QRect(128, 8, 70, 17)},
            {QRect(128, 23, 161, 17) & window, QRect(128, 23, 90, 17)},
            {QRect(128, 38, 161, 17) & window, QRect(128, 38, 50, 17)},
            {QRect(108, 60, 75, 25), QRect(108, 60, 75, 25)},
            {QRect(189, 60, 75, 25), QRect(189, 60, 75, 25)},
        };
        QList<quibrel::ControlArea> others = controls;
        others.removeAt(from);
        const auto found = quibrel::NearestControl(controls[from], others, direction);
        // With `from` taken out, the entries after it moved down by one, and the index is moved
        // back to fit the full list. From 0, Windowed is found at 1 and becomes 2; from 5, Silent
        // is found at 3 and stays 3.
        const int index = found ? int(*found >= from ? *found + 1 : *found) : -1;
        QCOMPARE(index, to);
    }

    // Rectangles anywhere in int's plane, and the distances between them as long as it allows.
    void shouldMoveToTheNearestControlAnywhere_data()
    {
        QTest::addColumn<quibrel::ControlArea>("from");
        QTest::addColumn<QList<quibrel::ControlArea>>("controls");
        QTest::addColumn<Direction>("direction");
        QTest::addColumn<int>("to");
        const auto square = [](int left, int top) {
            const QRect r(QPoint(left, top), QPoint(left + 9, top + 9));
            return quibrel::ControlArea{r, r};
        };
        const int low = INT_MIN;
        // The squares reach 9 beyond their corner, so this is the furthest one that still ends on
        // INT_MAX without overflowing.
        const int high = INT_MAX - 9;
        // The square at `low` is nearly 2^32 away, too far for an int. If that distance wrapped
        // round to a small number, the wrong control would look nearer.
        QTest::newRow("up from the bottom of int: the nearer of two")
            << square(0, high) << QList{square(0, low), square(0, 0)} << Direction::Up << 1;
        QTest::newRow("up from the bottom of int to its top")
            << square(0, high) << QList{square(0, low)} << Direction::Up << 0;
        QTest::newRow("down from the top of int: the nearer of two")
            << square(0, low) << QList{square(0, high), square(0, -5)} << Direction::Down << 1;
        QTest::newRow("left from the right end of int: the nearer of two")
            << square(high, 0) << QList{square(low, 0), square(-5, 0)} << Direction::Left << 1;
        QTest::newRow("right from the left end of int: the nearer of two")
            << square(low, 0) << QList{square(-5, 0), square(high, 0)} << Direction::Right << 0;
        // Rows as wide as int: the gap down and the offset across are both as long as it allows.
        const auto row = [](int top, int shownLeft) {
            // Built from corner points, as the width of 2^32 fits no int. The first rectangles
            // overlap fully across, so only the second ones differ sideways.
            return quibrel::ControlArea{
                QRect(QPoint(INT_MIN, top), QPoint(INT_MAX, top + 9)),
                QRect(QPoint(shownLeft, top), QPoint(shownLeft + 9, top + 9))};
        };
        // Both rows are equally far across, and the second is 10 nearer down, so it has to win.
        QTest::newRow("a whole int down and across: the smaller gap")
            << row(low, low) << QList{row(high, high), row(high - 10, high)} << Direction::Down
            << 1;
        // The gap down is the same for all three and about 4.29 billion long. A sideways
        // difference of one must still count beside it, so the comparison may not round it away.
        QTest::newRow("a whole int down: the one straight below, by one")
            << row(low, 0) << QList{row(high, 1), row(high, 0), row(high, -1)} << Direction::Down
            << 1;
        QTest::newRow("a whole int down: nearer across, by one")
            << row(low, low) << QList{row(high, high), row(high, high - 1)} << Direction::Down << 1;
    }

    void shouldMoveToTheNearestControlAnywhere()
    {
        QFETCH(quibrel::ControlArea, from);
        QFETCH(QList<quibrel::ControlArea>, controls);
        QFETCH(Direction, direction);
        QFETCH(int, to);
        const auto found = quibrel::NearestControl(from, controls, direction);
        // The starting control is not in this list, so the index found is compared as it is.
        QCOMPARE(found ? int(*found) : -1, to);
    }
};

// Gives the tests a QCoreApplication: an event loop for timers and watches, but no need of a
// display.
QTEST_GUILESS_MAIN(GamepadTest)
#include "gamepad_test.moc"
