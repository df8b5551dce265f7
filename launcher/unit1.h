#pragma once

#include "application.h"
#include "ui_unit1.h"
#include "window_accessibility.h"

#include <QWidget>

#include <functional>
#include <memory>

class QShowEvent;

namespace quibrel {
class GamepadControl;
class GamepadSource;
class WindowPlacement;
} // namespace quibrel

// The launcher window: pick a resolution and three switches, then Demo or Die.
class TForm1 : public QWidget, private Ui::TForm1 {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    // With what start-up found: where the display's modes are asked for and how the demo starts.
    explicit TForm1(quibrel::StartFindings found, QWidget* parent = nullptr);
    ~TForm1() override;

    // The controls, under the names of the window description.
    using Ui::TForm1::Resolutions;
    using Ui::TForm1::VSync;
    using Ui::TForm1::Windowed;
    using Ui::TForm1::Silent;
    using Ui::TForm1::Label1;
    using Ui::TForm1::Button1;
    using Ui::TForm1::Button2;
    using Ui::TForm1::Label2;

    // Fills the resolution box from the display's modes and preselects the preferred one.
    void FormShow(QObject* Sender);
    // Die: closes the window, which ends the program.
    void Button2Click(QObject* Sender);
    // Demo: starts the demo with the chosen options, then closes the window.
    void Button1Click(QObject* Sender);

    // Where the window reads the pads from once it has mapped, instead of the system's
    // gamepads; given before the window is first shown.
    void UseGamepadSource(std::unique_ptr<quibrel::GamepadSource> source);
    // What drives the window with the pads: null until the window has mapped.
    [[nodiscard]] const quibrel::GamepadControl* Gamepads() const { return gamepads_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using Handler = void (TForm1::*)(QObject*);
    void Dispatch(Handler handler, QObject* sender);
    void DispatchCall(const char* name, QObject* sender, const std::function<void()>& body);
    void BindEvents();
    void CompleteTypedText(const QString& typed);
    void StartGamepads();

    quibrel::StartFindings found_;
    quibrel::WindowAccessibility accessibility_;
    bool typedCharacter_ = false;
    // The output whose modes the box lists; the window is centred on its screen.
    QString outputName_;
    quibrel::WindowPlacement* placement_ = nullptr;
    std::unique_ptr<quibrel::GamepadSource> gamepadSource_;
    quibrel::GamepadControl* gamepads_ = nullptr;
};

// The launcher window, once the application object has created it.
extern TForm1* Form1;

// Runs first in every construction of TForm1 while set; tests make construction fail with it.
void SetFormConstructionHook(std::function<void()> hook);

// Runs first in every event handler of TForm1 while set, given the handler's name ("Click",
// "CompleteTypedText", "WatchTyping"); tests make a handler fail with it.
void SetHandlerHook(std::function<void(const char*)> hook);
