#include "gamepad_control.h"

#include "check_box_shown_part.h"
#include "nearest_control.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QPainter>

namespace quibrel {

// A frame around the focused control, drawn over the window: the style's focus rectangle is a
// thin line that the scaled-up window of a television or a handheld does not make plain.
class FocusMark : public QWidget {
public:
    explicit FocusMark(QWidget* window) : QWidget(window)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

    void Follow(const QRect& shown)
    {
        setGeometry(shown.adjusted(-frame, -frame, frame, frame) & parentWidget()->rect());
        raise();
        show();
        update();
    }

    static constexpr int frame = 2;

protected:
    void paintEvent(QPaintEvent* /*event*/) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(palette().color(QPalette::Highlight), frame);
        painter.setPen(pen);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 2, 2);
    }
};

namespace {

// The part of a control that shows what it is: a check box's box and caption, which may be
// much narrower than the check box; the whole control for the others.
QRect ShownRect(QWidget* control)
{
    if (auto* box = qobject_cast<QCheckBox*>(control))
        return CheckBoxShownPart(box, CheckBoxIcon::Counted);
    return control->rect();
}

ControlArea AreaIn(const QWidget* window, QWidget* control)
{
    const QPoint corner = control->mapTo(window, QPoint(0, 0));
    const QRect shown = ShownRect(control);
    return {QRect(corner, control->size()) & window->rect(),
            QRect(control->mapTo(window, shown.topLeft()), shown.size()) & window->rect()};
}

void SendKey(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
             const QString& text = {})
{
    QPointer<QWidget> alive(target);
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(target, &press);
    if (alive.isNull())
        return;
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(target, &release);
}

} // namespace

GamepadControl::GamepadControl(QWidget* window) : QObject(window), window_(window)
{
    // Applied from the event loop, not from inside the pad's read: a press may open a modal
    // box, whose own loop then reads the pads again.
    connect(&input_, &GamepadInput::Asked, this, [this](PadAction action, Direction direction) {
        QMetaObject::invokeMethod(
            this, [this, action, direction] { Apply(action, direction); }, Qt::QueuedConnection);
    });
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* /*old*/, QWidget* now) {
        if (mark_ != nullptr && mark_->isVisible() && now != nullptr && now->window() == window_)
            mark_->Follow(AreaIn(window_, now).shown);
    });
}

GamepadControl::~GamepadControl() = default;

void GamepadControl::Start(std::unique_ptr<GamepadSource> source)
{
    input_.Start(std::move(source));
}

bool GamepadControl::Marked() const
{
    return mark_ != nullptr && mark_->isVisible();
}

QRect GamepadControl::MarkedArea() const
{
    return Marked() ? mark_->geometry() : QRect();
}

bool GamepadControl::Ours(const QWidget* active) const
{
    for (const QWidget* widget = active; widget != nullptr; widget = widget->parentWidget()) {
        if (widget == window_)
            return true;
    }
    return false;
}

void GamepadControl::Apply(PadAction action, Direction direction)
{
    QWidget* active = QApplication::activeWindow();
    if (!Ours(active))
        return;
    // An open list: the D-pad walks its items, A takes one and B closes it, as the keys do.
    if (QWidget* popup = QApplication::activePopupWidget()) {
        QWidget* list = popup->focusWidget() != nullptr ? popup->focusWidget() : popup;
        if (action == PadAction::Move && direction == Direction::Up)
            SendKey(list, Qt::Key_Up);
        else if (action == PadAction::Move && direction == Direction::Down)
            SendKey(list, Qt::Key_Down);
        else if (action == PadAction::Accept)
            SendKey(list, Qt::Key_Return);
        else if (action == PadAction::Back)
            SendKey(list, Qt::Key_Escape);
        return;
    }
    QWidget* focus = active->focusWidget();
    switch (action) {
    case PadAction::Move:
        MoveFocus(active, direction);
        break;
    case PadAction::Accept:
        if (qobject_cast<QComboBox*>(focus) != nullptr)
            SendKey(focus, Qt::Key_Down, Qt::AltModifier);
        else if (qobject_cast<QAbstractButton*>(focus) != nullptr)
            SendKey(focus, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        break;
    case PadAction::Back:
        // As Escape: nothing outside a list, and the window never closes by it.
        break;
    case PadAction::None:
    case PadAction::Release:
        // The input ends its own repeat; the window has no key to let go.
        break;
    }
}

void GamepadControl::MoveFocus(QWidget* active, Direction direction)
{
    QWidget* focus = active->focusWidget();
    if (focus == nullptr)
        return;
    QList<QWidget*> controls;
    QList<ControlArea> areas;
    const QList<QWidget*> children = active->findChildren<QWidget*>();
    for (QWidget* child : children) {
        if (child == focus || child->window() != active || !child->isVisible() ||
            !child->isEnabled() || (child->focusPolicy() & Qt::TabFocus) == 0 ||
            child->focusProxy() != nullptr)
            continue;
        controls.append(child);
        areas.append(AreaIn(active, child));
    }
    if (const auto next = NearestControl(AreaIn(active, focus), areas, direction))
        controls[*next]->setFocus(Qt::TabFocusReason);
    Mark(active);
}

void GamepadControl::Mark(QWidget* active)
{
    // The style draws its own focus rectangle only after a focus change by the keyboard.
    active->setAttribute(Qt::WA_KeyboardFocusChange);
    active->update();
    if (active != window_ || active->focusWidget() == nullptr)
        return;
    if (mark_ == nullptr)
        mark_ = new FocusMark(window_);
    mark_->Follow(AreaIn(window_, active->focusWidget()).shown);
}

} // namespace quibrel
