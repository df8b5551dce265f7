#include "unit1.h"

#include "application.h"
#include "catalogue.h"
#include "demo_command.h"
#include "display_modes.h"
#include "preferred.h"
#include "process_start.h"
#include "window_accessibility.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>

TForm1* Form1 = nullptr;

namespace {

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <class T> using Reply = std::unique_ptr<T, FreeDeleter>;

// Wine's fonts package ships a face with Tahoma's metrics outside the fontconfig path.
QString& WineTahomaPath()
{
    static QString path = QStringLiteral("/usr/share/wine/fonts/tahoma.ttf");
    return path;
}

bool WineTahomaAdded()
{
    static const bool added = [] {
        const QString path = WineTahomaPath();
        return !path.isEmpty() && QFile::exists(path) &&
               QFontDatabase::addApplicationFont(path) >= 0;
    }();
    return added;
}

// Tahoma at 11 px where it is there; else the first stand-in installed, at 11 px until the
// window has measured its captions in it (FitCaptions).
QFont DialogFont()
{
    QFont font;
    font.setPixelSize(11);
    if (WineTahomaAdded()) {
        // Named alone, Tahoma is used as it is; a list of families would have fontconfig sort
        // every installed face as glyph stand-ins first. Saves 2.5 M instructions at start.
        font.setFamily(QStringLiteral("Tahoma"));
        return font;
    }
    // Each name is looked up in the toolkit's list of families, which it reads at the first
    // font anyway; none is loaded until the one chosen is used. Faces of Tahoma's width come
    // first; where none is installed, fontconfig's own stand-in for Tahoma is measured.
    static const QString family = [] {
        for (const char* name : {"Tahoma", "Liberation Sans", "Arimo", "Arial", "Noto Sans",
                                 "DejaVu Sans"}) {
            const QString candidate = QString::fromLatin1(name);
            if (QFontDatabase::hasFamily(candidate))
                return candidate;
        }
        return QStringLiteral("Tahoma");
    }();
    font.setFamily(family);
    return font;
}

// Whether every caption fits the part of its control that no other control covers and that
// lies inside the window.
bool CaptionsFit(const TForm1& form)
{
    const auto advance = [](const QWidget* widget, const QString& text) {
        return widget->fontMetrics().horizontalAdvance(text);
    };
    // A caption label ends before the control beside it.
    if (form.Label1->x() + form.Label1->sizeHint().width() > form.VSync->x() ||
        form.Label2->x() + form.Label2->sizeHint().width() > form.Button1->x())
        return false;
    for (const QCheckBox* box : {form.VSync, form.Windowed, form.Silent}) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        const QRect contents =
            box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        if (box->x() + contents.x() + advance(box, box->text()) > form.width())
            return false;
    }
    for (const QPushButton* button : {form.Button1, form.Button2}) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        option.features = QStyleOptionButton::AutoDefaultButton;
        const QRect contents =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        if (advance(button, button->text()) > contents.width())
            return false;
    }
    return true;
}

// While it lives, the application's font is the given one. A line edit lays out its (empty)
// text in the application's font as it is made, before it takes its parent's, so the toolkit's
// default face, which nothing shows, is never looked up. Saves 4.5 M instructions at start.
class ApplicationFontScope {
public:
    explicit ApplicationFontScope(const QFont& font) : saved_(QApplication::font())
    {
        QApplication::setFont(font);
    }
    ~ApplicationFontScope() { QApplication::setFont(saved_); }
    ApplicationFontScope(const ApplicationFontScope&) = delete;
    ApplicationFontScope& operator=(const ApplicationFontScope&) = delete;

private:
    QFont saved_;
};

// Makes the box editable by handing it its line edit. QComboBox::setEditable (what the window
// description's "editable" would call) also builds the drop-down list at once, with its view,
// scroll bars and a menu for the palette; made like this, the box builds its list when it is
// first opened, which looks and behaves the same and keeps that code out of the start.
void MakeEditable(QComboBox* box)
{
    auto* edit = new QLineEdit(box);
    edit->setPalette(box->palette());
    box->setLineEdit(edit);
}

// The window's frame is centred on the screen of the display device, as far as the platform
// lets a window place itself. On X11 the frame is known only once the window manager has framed
// the window, after it was first placed, and the manager may change it again; X is asked for
// the truth each time, since the toolkit's copy of the frame and position lags under load.
class WindowPlacement : public QObject, public QAbstractNativeEventFilter {
public:
    WindowPlacement(QWidget* window, std::function<QScreen*()> screen)
        : QObject(window), form_(window), screen_(std::move(screen))
    {
        if (const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
            connection_ = x11->connection();
        if (connection_ != nullptr) {
            static constexpr char extents[] = "_NET_FRAME_EXTENTS";
            static constexpr char supported[] = "_NET_SUPPORTED";
            const auto extentsCookie = xcb_intern_atom(connection_, 0, sizeof extents - 1, extents);
            const auto supportedCookie =
                xcb_intern_atom(connection_, 0, sizeof supported - 1, supported);
            const Reply<xcb_intern_atom_reply_t> extentsAtom(
                xcb_intern_atom_reply(connection_, extentsCookie, nullptr));
            const Reply<xcb_intern_atom_reply_t> supportedAtom(
                xcb_intern_atom_reply(connection_, supportedCookie, nullptr));
            if (extentsAtom)
                extentsAtom_ = extentsAtom->atom;
            if (supportedAtom)
                supportedAtom_ = supportedAtom->atom;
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
    ~WindowPlacement() override
    {
        if (QCoreApplication::instance() != nullptr)
            EndFrameWatch();
    }
    WindowPlacement(const WindowPlacement&) = delete;
    WindowPlacement& operator=(const WindowPlacement&) = delete;

    // Centres the frame as it is now known, and watches for the window manager's frame.
    void CentreAtShow()
    {
        window_ = static_cast<xcb_window_t>(form_->winId());
        // Moved by the toolkit, the window asks the window manager for the place as the user's.
        MoveFrameThroughToolkit();
        if (connection_ == nullptr)
            return;
        placed_ = CentredPosition({});
        // Without a window manager that reports frames there is nothing to wait for.
        if (!watching_ && extentsAtom_ != XCB_ATOM_NONE && WindowManagerReportsFrames()) {
            watching_ = true;
            QCoreApplication::instance()->installNativeEventFilter(this);
        }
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

    bool WindowManagerReportsFrames() const
    {
        if (supportedAtom_ == XCB_ATOM_NONE)
            return false;
        const auto cookie =
            xcb_get_property(connection_, 0, Root(), supportedAtom_, XCB_ATOM_ATOM, 0, 4096);
        Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(connection_, cookie, nullptr));
        if (!reply || reply->format != 32)
            return false;
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        const int count = xcb_get_property_value_length(reply.get()) / 4;
        return std::find(atoms, atoms + count, extentsAtom_) != atoms + count;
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
        if (extents && extents->format == 32 &&
            xcb_get_property_value_length(extents.get()) == 16) {
            const auto* v =
                static_cast<const std::uint32_t*>(xcb_get_property_value(extents.get()));
            // left, right, top, bottom
            frame.extents = QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
            frame.framed = true;
        }
        return frame;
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

    QWidget* form_;
    std::function<QScreen*()> screen_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    xcb_atom_t extentsAtom_ = XCB_ATOM_NONE;
    xcb_atom_t supportedAtom_ = XCB_ATOM_NONE;
    QTimer check_;
    bool watching_ = false;
    bool pending_ = false;
    bool answered_ = false;
    bool settled_ = false;
    int requests_ = 0;
    int refusals_ = 0;
    std::uint16_t requestSequence_ = 0;
    QPoint placed_;
    QMargins placedExtents_;
    QPoint placedFrame_;
};

std::function<void()>& ConstructionHook()
{
    static std::function<void()> hook;
    return hook;
}

std::function<void(const char*)>& HandlerHook()
{
    static std::function<void(const char*)> hook;
    return hook;
}

} // namespace

void SetWineTahomaPath(const QString& path)
{
    WineTahomaPath() = path;
}

void SetFormConstructionHook(std::function<void()> hook)
{
    ConstructionHook() = std::move(hook);
}

void SetHandlerHook(std::function<void(const char*)> hook)
{
    HandlerHook() = std::move(hook);
}

TForm1::TForm1(QWidget* parent) : QWidget(parent)
{
    if (ConstructionHook())
        ConstructionHook()();
    InstallWindowAccessibility();
    // The font is set before the controls exist, so that each is laid out once, in it.
    const QFont dialogFont = DialogFont();
    setFont(dialogFont);
    {
        const ApplicationFontScope makingControls(dialogFont);
        setupUi(this);
        MakeEditable(Resolutions);
    }
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(274, 93);
    setWindowIcon(MainIcon());

    FitCaptions(dialogFont);

    QLineEdit* edit = Resolutions->lineEdit();
    edit->setMaxLength(std::numeric_limits<int>::max());
    // Completion is done here. With the stock completer, which ignores letter case, the box
    // swaps a typed "800X600" for the item "800x600" when editing ends; without it, the box
    // matches typed text case-sensitively and leaves it as typed.
    Resolutions->setCompleter(nullptr);
    // The box is its line edit's focus proxy and hands key presses on to it directly, past any
    // filter on the line edit, so typing is watched on the box.
    Resolutions->installEventFilter(this);

    Button1->setFocus();
    BindEvents();
    placement_ = new WindowPlacement(this, [this] { return quibrel::ScreenOfOutput(outputName_); });
}

// Labels take the width of their caption. A stand-in wider than Tahoma is made smaller, a pixel
// at a time, until every caption fits.
void TForm1::FitCaptions(QFont font)
{
    const auto sizeLabels = [this] {
        for (QLabel* label : {Label1, Label2})
            label->resize(label->sizeHint().width(), label->height());
    };
    sizeLabels();
    if (WineTahomaAdded())
        return;
    static constexpr int smallest = 6;
    while (!CaptionsFit(*this) && font.pixelSize() > smallest) {
        font.setPixelSize(font.pixelSize() - 1);
        setFont(font);
        sizeLabels();
    }
}

TForm1::~TForm1()
{
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::BindEvents()
{
    connect(Button1, &QPushButton::clicked, this, [this] { Dispatch(&TForm1::Button1Click, Button1); });
    connect(Button2, &QPushButton::clicked, this, [this] { Dispatch(&TForm1::Button2Click, Button2); });
    connect(Resolutions->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& typed) {
        DispatchCall("CompleteTypedText", Resolutions, [&] { CompleteTypedText(typed); });
    });
}

void TForm1::Dispatch(Handler handler, QObject* sender)
{
    DispatchCall("Click", sender, [&] { (this->*handler)(sender); });
}

// Qt lets no exception cross its event delivery, so each handler's errors are caught here and
// reported; the window and the event loop go on.
void TForm1::DispatchCall(const char* name, QObject* sender, const std::function<void()>& body)
{
    try {
        if (HandlerHook())
            HandlerHook()(name);
        body();
    } catch (...) {
        Application->HandleException(sender);
    }
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    try {
        FormShow(this);
    } catch (...) {
        // Reported once the window is up, so that the box has its owner on screen.
        QTimer::singleShot(0, this, [this, error = std::current_exception()] {
            try {
                std::rethrow_exception(error);
            } catch (...) {
                Application->HandleException(this);
            }
        });
    }
    static_cast<WindowPlacement*>(placement_)->CentreAtShow();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Resolutions &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::InputMethod)) {
        DispatchCall("WatchTyping", watched, [&] {
            if (event->type() == QEvent::KeyPress) {
                const QString text = static_cast<QKeyEvent*>(event)->text();
                typedCharacter_ = !text.isEmpty() && text.front().isPrint();
            } else {
                typedCharacter_ = true;
            }
        });
    }
    return QWidget::eventFilter(watched, event);
}

// Inline completion: the first item in list order that begins with the typed text, letter
// case ignored, supplies the rest; the typed characters stay as typed, the rest is selected.
void TForm1::CompleteTypedText(const QString& typed)
{
    const bool typing = typedCharacter_;
    typedCharacter_ = false;
    QLineEdit* edit = Resolutions->lineEdit();
    if (!typing || typed.isEmpty() || edit->cursorPosition() != typed.size())
        return;
    for (int i = 0; i < Resolutions->count(); ++i) {
        const QString item = Resolutions->itemText(i);
        if (!item.startsWith(typed, Qt::CaseInsensitive))
            continue;
        if (item.size() > typed.size()) {
            const auto rest = item.size() - typed.size();
            edit->setText(typed + item.right(rest));
            edit->setSelection(typed.size(), rest);
        }
        return;
    }
}

void TForm1::FormShow(QObject* /*Sender*/)
{
    Resolutions->clear();
    Resolutions->clearEditText();
    quibrel::DisplayDevice display = quibrel::CurrentDisplay();
    outputName_ = std::move(display.outputName);
    const QStringList items = quibrel::ItemList(quibrel::BuildCatalogue(display.modes));
    Resolutions->addItems(items);

    // Adding to an empty box selects the first item by itself; only the preferred one may be.
    if (const auto preferred = quibrel::PreferredIndex(items)) {
        Resolutions->setCurrentIndex(static_cast<int>(*preferred));
    } else {
        Resolutions->setCurrentIndex(-1);
        Resolutions->clearEditText();
    }
}

void TForm1::Button2Click(QObject* /*Sender*/)
{
    close();
}

void TForm1::Button1Click(QObject* /*Sender*/)
{
    const QStringList arguments =
        quibrel::BuildDemoArguments(Resolutions->currentText(), Windowed->isChecked(),
                                    VSync->isChecked(), Silent->isChecked());
    if (!quibrel::StartDemoProcess(arguments, Application->DemoEnvironment())) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                        QStringLiteral("Error starting demo, please reinstall"), QMessageBox::Ok,
                        this);
        box.exec();
    }
    close();
}
