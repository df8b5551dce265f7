#include "unit1.h"

#include "application.h"
#include "catalogue.h"
#include "demo_command.h"
#include "display_modes.h"
#include "preferred.h"
#include "process_start.h"
#include "window_accessibility.h"
#include "window_placement.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QShowEvent>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>

#include <exception>
#include <limits>

TForm1* Form1 = nullptr;

namespace {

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
        // every installed face as glyph stand-ins first.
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
// default face, which nothing shows, is never looked up.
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
    placement_ = quibrel::InstallWindowPlacement(
        this, [this] { return quibrel::ScreenOfOutput(outputName_); });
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
    placement_->CentreAtShow();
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
