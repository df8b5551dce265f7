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
#include <QComboBox>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <exception>
#include <limits>

TForm1* Form1 = nullptr;

namespace {

// Tahoma at 11 px. Wine's fonts package ships a face with Tahoma's metrics outside the
// fontconfig path; the fallbacks are faces of about its width, so no caption overflows.
QFont DialogFont()
{
    static const bool wineTahomaAdded = [] {
        const QString wineTahoma = QStringLiteral("/usr/share/wine/fonts/tahoma.ttf");
        return QFile::exists(wineTahoma) && QFontDatabase::addApplicationFont(wineTahoma) >= 0;
    }();
    QFont font;
    if (wineTahomaAdded) {
        // Named alone, Tahoma is used as it is; a list of families would have fontconfig sort
        // every installed face as glyph stand-ins first. Saves 2.5 M instructions at start.
        font.setFamily(QStringLiteral("Tahoma"));
    } else {
        font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                          QStringLiteral("Arimo"), QStringLiteral("Arial")});
    }
    font.setPixelSize(11);
    return font;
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

// The window manager's frame is known only once it has framed the window, after it was first
// placed: when the frame's extents arrive, the whole frame is centred once more, and the watch
// ends.
class FrameExtentsWatch : public QObject, public QAbstractNativeEventFilter {
public:
    FrameExtentsWatch(QWidget* window, xcb_connection_t* connection, std::function<void()> centre)
        : QObject(window), form_(window), window_(static_cast<xcb_window_t>(window->winId())),
          centre_(std::move(centre))
    {
        static constexpr char name[] = "_NET_FRAME_EXTENTS";
        const auto cookie = xcb_intern_atom(connection, 0, sizeof name - 1, name);
        if (auto* reply = xcb_intern_atom_reply(connection, cookie, nullptr)) {
            atom_ = reply->atom;
            std::free(reply);
        }
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~FrameExtentsWatch() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    FrameExtentsWatch(const FrameExtentsWatch&) = delete;
    FrameExtentsWatch& operator=(const FrameExtentsWatch&) = delete;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* /*result*/) override
    {
        if (atom_ == XCB_ATOM_NONE || type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* change = static_cast<const xcb_property_notify_event_t*>(message);
        // The toolkit reads the new extents only after this filter has seen the change.
        if (change->window == window_ && change->atom == atom_)
            QTimer::singleShot(0, this, [this] { CentreFramed(); });
        return false;
    }

private:
    void CentreFramed()
    {
        if (form_->frameGeometry().size() == form_->size())
            return;
        centre_();
        deleteLater();
    }

    QWidget* form_;
    xcb_window_t window_;
    xcb_atom_t atom_ = XCB_ATOM_NONE;
    std::function<void()> centre_;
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

    // Labels take the width of their caption, whatever face the system had for Tahoma.
    for (QLabel* label : {Label1, Label2})
        label->resize(label->sizeHint().width(), label->height());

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
    CentreOnScreen();
    static const QString watchName = QStringLiteral("frameExtentsWatch");
    if (findChild<QObject*>(watchName, Qt::FindDirectChildrenOnly) == nullptr) {
        if (const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
            if (xcb_connection_t* connection = x11->connection()) {
                auto* watch = new FrameExtentsWatch(this, connection, [this] { CentreOnScreen(); });
                watch->setObjectName(watchName);
            }
        }
    }
}

void TForm1::CentreOnScreen()
{
    const QScreen* where = screen();
    if (where == nullptr)
        return;
    // The frame is only known once a window manager has framed the window; until then the
    // frame geometry is the window's own.
    const QRect area = where->geometry();
    const QSize outer = frameGeometry().size();
    move(area.x() + (area.width() - outer.width()) / 2,
         area.y() + (area.height() - outer.height()) / 2);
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
    const QStringList items =
        quibrel::ItemList(quibrel::BuildCatalogue(quibrel::CurrentDisplayModes()));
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
