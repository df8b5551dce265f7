/*
 * Owns the launcher's windows, runs the event loop and turns exceptions into error boxes.
 * CreateForm passes a new window to Adopt, which makes the first one the main window; Run shows
 * it. HandleException rethrows the exception in flight to learn its type, then calls
 * ShowException.
 */
#include "application.h"

#include "message_width.h"
#include "window_icon.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QWidget>

#include <exception>

TApplication* Application = nullptr;

namespace {

QIcon& CachedMainIcon()
{
    static QIcon icon;
    return icon;
}

void ForgetMainIcon()
{
    CachedMainIcon() = QIcon();
}

} // namespace

QIcon MainIcon()
{
    // Read once while the application object lives; the application and its window share it.
    QIcon& icon = CachedMainIcon();
    if (icon.isNull()) {
        icon = WindowIcon();
        // The static icon would outlive the QApplication, so this empties it as that object is
        // destroyed.
        qAddPostRoutine(ForgetMainIcon);
    }
    return icon;
}

Exception::Exception(QString message) : message_(std::move(message)) {}

// Copies the inner error, so it outlives the caught one; copies of this exception share it.
Exception::Exception(QString message, const Exception& inner)
    : message_(std::move(message)), inner_(std::make_shared<const Exception>(inner))
{
}

TApplication::TApplication() : TApplication(quibrel::StartFindings{}) {}

TApplication::TApplication(quibrel::StartFindings found) : found_(std::move(found))
{
    if (Application == nullptr)
        Application = this;
}

TApplication::~TApplication()
{
    forms_.clear();
    if (Application == this)
        Application = nullptr;
}

void TApplication::Initialize() {}

void TApplication::Adopt(std::unique_ptr<QWidget> form)
{
    if (mainForm_ == nullptr)
        mainForm_ = form.get();
    forms_.push_back(std::move(form));
}

int TApplication::Run()
{
    if (mainForm_ != nullptr)
        mainForm_->show();
    return QApplication::exec();
}

void TApplication::HandleException(QObject* /*sender*/)
{
    try {
        throw;
    } catch (const Exception& e) {
        ShowException(e);
    } catch (const std::exception& e) {
        ShowException(Exception(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        ShowException(Exception(QString()));
    }
}

QString TApplication::ExceptionText(const Exception& e)
{
    const Exception* innermost = &e;
    while (innermost->InnerException() != nullptr)
        innermost = innermost->InnerException();
    // "A" wrapping "B" gives "B."; if the innermost message is empty, the outermost one is used.
    QString text = innermost->Message().isEmpty() ? e.Message() : innermost->Message();
    // Compared by character code: a closing letter or digit gains a full stop, a '.' or '!' does
    // not.
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        text += QLatin1Char('.');
    return text;
}

void TApplication::ShowException(const Exception& e)
{
    // An error before Run has shown the window gets a box without a parent.
    QWidget* owner = (mainForm_ != nullptr && mainForm_->isVisible()) ? mainForm_ : nullptr;
    QMessageBox box(QMessageBox::Critical, Title(), ExceptionText(e), QMessageBox::Ok, owner);
    quibrel::FitMessageToScreen(box);
    box.exec();
}

QString TApplication::Title() const
{
    return QCoreApplication::applicationName();
}
