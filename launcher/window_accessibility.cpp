#include "window_accessibility.h"

#include "check_box_shown_part.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QWidget>
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
#include <qguiapplication_platform.h>
#endif

#include <algorithm>
#include <vector>

namespace quibrel {

// Whether the application has had an input event, which only a Wayland seat delivers. Qt before
// 6.5 cannot open a combo box's list on a Wayland display without a seat: its input context
// asks the display's first seat for its text input and meets none (a headless compositor
// offers none).
class InputWatch : public QObject {
public:
    enum class Input { None, Seen };

    InputWatch() { qApp->installEventFilter(this); }

    [[nodiscard]] Input input() const { return input_; }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        input_ = Next(input_, event);
        return QObject::eventFilter(watched, event);
    }

private:
    [[nodiscard]] static Input Next(Input input, const QEvent* event)
    {
        return input == Input::Seen || (event->isInputEvent() && event->spontaneous())
                   ? Input::Seen
                   : Input::None;
    }

    Input input_ = Input::None;
};

} // namespace quibrel

namespace {

using quibrel::InputWatch;

// A window presented, with its watch. Qt asks its accessibility factories by a plain function,
// which can reach the windows only through a list of its own.
struct Presented {
    const QWidget* window;
    const InputWatch* inputWatch;
};

std::vector<Presented>& PresentedWindows()
{
    static std::vector<Presented> windows;
    return windows;
}

// The window's entry in the list; null for a widget that is no window presented.
const Presented* PresentedAs(const QWidget* window)
{
    const auto found = std::ranges::find(PresentedWindows(), window, &Presented::window);
    return found != PresentedWindows().end() ? &*found : nullptr;
}

// Whether the box's list can open at all: not on Wayland before an input event has come.
bool ListCanOpen(const QComboBox* box)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return true;
    const Presented* presented = PresentedAs(box->window());
    return presented != nullptr && presented->inputWatch != nullptr &&
           presented->inputWatch->input() == InputWatch::Input::Seen;
#else
    (void)box;
    return true;
#endif
}

// Whether a popup that grabs the input would fail on Wayland: the compositor takes one only with
// the serial of an input event, and the window has had none yet (its list is opened through its
// accessible action alone). Qt before 6.5 does not tell whether an input event has come, so
// there the list never grabs.
bool GrabbingPopupFails()
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return false;
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0) && QT_CONFIG(wayland)
    auto* wayland = qGuiApp->nativeInterface<QNativeInterface::QWaylandApplication>();
    return wayland == nullptr || wayland->lastInputSeat() == nullptr;
#else
    return true;
#endif
}

// Shows the box's list. Where a grabbing popup would fail (Qt 6.8 then opens the list as a
// window of its own, Qt 6.11 not at all), the list opens as a popup that takes no grab, still
// under the box; it closes when an item is chosen or the action is done again.
void ShowList(QComboBox* box)
{
    if (!ListCanOpen(box))
        return;
    QWidget* list = box->view()->window();
    const Qt::WindowType wanted = GrabbingPopupFails() ? Qt::ToolTip : Qt::Popup;
    if (list != box->window() && list->windowType() != wanted)
        list->setWindowFlags((list->windowFlags() & ~Qt::WindowType_Mask) | wanted);
    box->showPopup();
}

// An editable combo box as Qt presents it (its list, then its line edit), but named by its
// accessible name. Qt's own presentation names it by its current text on Unix, expecting
// the name to come from a label relation, which screen readers do not all follow.
class NamedComboBox : public QAccessibleWidget {
public:
    explicit NamedComboBox(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    [[nodiscard]] int childCount() const override { return box()->isEditable() ? 2 : 1; }

    [[nodiscard]] QAccessibleInterface* child(int index) const override
    {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(box()->view());
        if (index == 1 && box()->isEditable())
            return QAccessible::queryAccessibleInterface(box()->lineEdit());
        return nullptr;
    }

    [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (child == nullptr)
            return -1;
        if (child->object() == box()->view())
            return 0;
        if (box()->isEditable() && child->object() == box()->lineEdit())
            return 1;
        return -1;
    }

    // The box is its line edit's focus proxy, so the line edit never holds the focus itself.
    [[nodiscard]] QAccessibleInterface* focusChild() const override
    {
        return box()->isEditable() ? child(1) : nullptr;
    }

    [[nodiscard]] QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return box()->currentText();
        return QAccessibleWidget::text(t);
    }

    [[nodiscard]] QStringList actionNames() const override
    {
        return {showMenuAction(), pressAction()};
    }

    void doAction(const QString& action) override
    {
        if (action != showMenuAction() && action != pressAction())
            return;
        if (box()->view()->isVisible())
            box()->hidePopup();
        else
            ShowList(box());
    }

private:
    [[nodiscard]] QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
};

// A check box as Qt presents it, with the one action a switch has. Qt 6.11 and later also offer
// "Press" on every checkable button, so that a screen reader would list two actions that do the
// same, and Qt 6.8 and later pass the "checkable" state on, which the role already says; the
// window offers the same tree whatever the toolkit.
class Switch : public QAccessibleWidget {
public:
    explicit Switch(QCheckBox* box) : QAccessibleWidget(box, QAccessible::CheckBox) {}

    [[nodiscard]] QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            if (!box()->accessibleName().isEmpty())
                return box()->accessibleName();
            // The caption without its mnemonic marks ("&&" is a plain ampersand).
            QString name = box()->text();
            for (qsizetype i = name.indexOf(QLatin1Char('&')); i >= 0;
                 i = name.indexOf(QLatin1Char('&'), i + 1))
                name.remove(i, 1);
            return name;
        }
        return QAccessibleWidget::text(t);
    }

    [[nodiscard]] QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checked = box()->isChecked();
        state.checkStateMixed = box()->checkState() == Qt::PartiallyChecked;
        state.pressed = box()->isDown();
        return state;
    }

    // The part that takes a click: the mark and the caption.
    [[nodiscard]] QRect rect() const override
    {
        if (!box()->isVisible())
            return {};
        return quibrel::CheckBoxShownPart(box(), quibrel::CheckBoxIcon::Left)
            .translated(box()->mapToGlobal(QPoint(0, 0)));
    }

    [[nodiscard]] QStringList actionNames() const override
    {
        if (!box()->isEnabled())
            return QAccessibleWidget::actionNames();
        return QStringList{toggleAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override
    {
        if (action == toggleAction()) {
            if (box()->isEnabled())
                box()->toggle();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

    [[nodiscard]] QStringList keyBindingsForAction(const QString& /*action*/) const override
    {
        return {};
    }

private:
    [[nodiscard]] QCheckBox* box() const { return static_cast<QCheckBox*>(widget()); }
};

// Qt's accessible list selects an item in the view's selection model and leaves both the view's
// current item and the box's choice as they were; the box's own keys and pointer move the current
// item together with the selection. An item selected apart from the current one was therefore
// chosen through the accessibility interface, and the box takes it as it takes a chosen item:
// the list closes and the item becomes the box's text. Checked once the call that selected has
// returned, since moving the current item selects before it moves.
void TakeListSelection(QAbstractItemView* list)
{
    auto* box = list->parentWidget() != nullptr
                    ? qobject_cast<QComboBox*>(list->parentWidget()->parentWidget())
                    : nullptr;
    if (box == nullptr || list->selectionModel() == nullptr)
        return;
    QObject::connect(
        list->selectionModel(), &QItemSelectionModel::selectionChanged, box,
        [box, list] {
            const QModelIndexList chosen = list->selectionModel()->selectedIndexes();
            if (chosen.size() != 1 || chosen.front() == list->currentIndex())
                return;
            box->hidePopup();
            box->setCurrentIndex(chosen.front().row());
        },
        Qt::QueuedConnection);
}

// Asked for every class of an object, most derived first, before Qt's own widget classes.
QAccessibleInterface* LauncherInterface(const QString& className, QObject* object)
{
    if (object == nullptr || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    // Qt's own interface serves the box's list; it is asked for once, by its most derived class.
    if (auto* list = qobject_cast<QAbstractItemView*>(object);
        list != nullptr && className == QLatin1String(object->metaObject()->className())) {
        TakeListSelection(list);
        return nullptr;
    }
    // A window presented is a dialog whatever its class is named.
    if (PresentedAs(widget) != nullptr)
        return new QAccessibleWidget(widget, QAccessible::Dialog);
    if (className == QLatin1String("QComboBox") && !widget->accessibleName().isEmpty())
        return new NamedComboBox(static_cast<QComboBox*>(widget));
    if (className == QLatin1String("QCheckBox"))
        return new Switch(static_cast<QCheckBox*>(widget));
    return nullptr;
}

} // namespace

namespace quibrel {

WindowAccessibility::WindowAccessibility(QWidget* window) : window_(window)
{
    static const bool installed = [] {
        QAccessible::installFactory(LauncherInterface);
        return true;
    }();
    (void)installed;
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        inputWatch_ = std::make_unique<InputWatch>();
#endif
    PresentedWindows().push_back({window_, inputWatch_.get()});
}

WindowAccessibility::~WindowAccessibility()
{
    std::erase_if(PresentedWindows(),
                  [this](const Presented& presented) { return presented.window == window_; });
}

} // namespace quibrel
