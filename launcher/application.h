#pragma once

#include <QString>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace quibrel {

// What start-up found before the toolkit started, as the launcher window takes it.
struct StartFindings {
    std::string acceptingXDisplay;          // the X display that accepted it; empty: none did
    char* const* demoEnvironment = nullptr; // the environment for the demo; null: the current one
    std::string programPath;                // the launcher's own path; empty: unknown
};

} // namespace quibrel

class QIcon;
class QObject;
class QWidget;

// The program's error type: a message for the user, and optionally the error it wraps.
class Exception {
public:
    explicit Exception(QString message);
    Exception(QString message, const Exception& inner);

    [[nodiscard]] const QString& Message() const { return message_; }
    [[nodiscard]] const Exception* InnerException() const { return inner_.get(); }

private:
    QString message_;
    std::shared_ptr<const Exception> inner_;
};

// The application object: creates the main window, runs the event loop and reports errors
// that escape an event handler. Works on the QApplication that the entry has set up.
class TApplication {
public:
    TApplication();
    // With what start-up found, which it hands to the windows it creates.
    explicit TApplication(quibrel::StartFindings found);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    void Initialize();

    // Every window of ours has its own task-bar entry on X11 and Wayland already; kept so
    // that the entry reads as it does on every platform.
    bool MainFormOnTaskBar = false;

    // Creates a hidden window of the given class, owned by the application, and hands it what
    // start-up found where it takes that; the first one becomes the main window. The reference
    // is null while and if construction fails.
    template <class TFormClass> void CreateForm(TFormClass*& reference)
    {
        reference = nullptr;
        std::unique_ptr<TFormClass> form;
        if constexpr (std::is_constructible_v<TFormClass, const quibrel::StartFindings&>)
            form = std::make_unique<TFormClass>(found_);
        else
            form = std::make_unique<TFormClass>();
        reference = form.get();
        Adopt(std::move(form));
    }

    // Shows the main window and handles events until it is closed; returns the event loop's
    // status (not 0 when the toolkit ended it, as on a lost display).
    [[nodiscard]] int Run();

    // Reports the exception being handled; call it only from inside a catch block.
    void HandleException(QObject* sender);

    // The standard error box: error icon, one OK, the application title as caption.
    void ShowException(const Exception& e);

    // The text that the standard error box shows for an exception.
    [[nodiscard]] static QString ExceptionText(const Exception& e);

    [[nodiscard]] QString Title() const;
    [[nodiscard]] QWidget* MainForm() const { return mainForm_; }

private:
    void Adopt(std::unique_ptr<QWidget> form);

    std::vector<std::unique_ptr<QWidget>> forms_;
    QWidget* mainForm_ = nullptr;
    quibrel::StartFindings found_;
};

// The program's icon, MAINICON: 16, 24, 32 and 48 px.
[[nodiscard]] QIcon MainIcon();

// The one application object, set while it exists.
extern TApplication* Application;
