#include "unit1.h"

#include "application.h"
#include "caption_fonts.h"
#include "catalogue.h"
#include "demo_command.h"
#include "display_modes.h"
#include "evdev_source.h"
#include "gamepad_control.h"
#include "message_width.h"
#include "preferred.h"
#include "process_start.h"
#include "window_placement.h"

#include <QComboBox>
#include <QFont>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>

#include <exception>
#include <limits>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>

TForm1* Form1 = nullptr;

namespace {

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

TForm1::TForm1(QWidget* parent) : TForm1(quibrel::StartFindings{}, parent) {}

TForm1::TForm1(quibrel::StartFindings found, QWidget* parent)
    : QWidget(parent), found_(std::move(found)), accessibility_(this)
{
    if (ConstructionHook())
        ConstructionHook()();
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

    FitCaptions(
        this, {{{Label1, VSync}, {Label2, Button1}}, {VSync, Windowed, Silent}, {Button1, Button2}},
        dialogFont);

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
    placement_ = quibrel::InstallWindowPlacement(this);
}

TForm1::~TForm1()
{
    // The pads' source is read by the control, which the window owns, so it ends first.
    delete gamepads_;
    gamepads_ = nullptr;
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::BindEvents()
{
    connect(Button1, &QPushButton::clicked, this,
            [this] { Dispatch(&TForm1::Button1Click, Button1); });
    connect(Button2, &QPushButton::clicked, this,
            [this] { Dispatch(&TForm1::Button2Click, Button2); });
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
    placement_->CentreAtShow(outputName_);
    // The pads are opened only once the window has mapped, so that the start costs nothing.
    if (gamepads_ == nullptr && windowHandle() != nullptr)
        windowHandle()->installEventFilter(this);
}

void TForm1::UseGamepadSource(std::unique_ptr<quibrel::GamepadSource> source)
{
    gamepadSource_ = std::move(source);
}

void TForm1::StartGamepads()
{
    if (gamepads_ != nullptr)
        return;
    windowHandle()->removeEventFilter(this);
    std::unique_ptr<quibrel::GamepadSource> source = std::move(gamepadSource_);
    if (source == nullptr) {
        // Steam's list of pads to leave alone, as the launcher was started with it.
        source = std::make_unique<quibrel::EvdevSource>(quibrel::DeviceFilter::FromEnvironment(
            found_.demoEnvironment != nullptr ? found_.demoEnvironment : environ));
    }
    gamepads_ = new quibrel::GamepadControl(this);
    gamepads_->Start(std::move(source));
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == windowHandle() && event->type() == QEvent::Expose && gamepads_ == nullptr &&
        windowHandle()->isExposed()) {
        // After this first frame has been drawn.
        QTimer::singleShot(0, this, [this] { StartGamepads(); });
    }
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
    quibrel::DisplayDevice display = quibrel::CurrentDisplay(found_.acceptingXDisplay);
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
    const QStringList arguments = quibrel::BuildDemoArguments(
        Resolutions->currentText(), Windowed->isChecked(), VSync->isChecked(), Silent->isChecked());
    if (!quibrel::StartDemoProcess(arguments, found_.demoEnvironment, found_.programPath)) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                        QStringLiteral("Error starting demo, please reinstall"), QMessageBox::Ok,
                        this);
        quibrel::FitMessageToScreen(box);
        box.exec();
    }
    close();
}
