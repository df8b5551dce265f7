#include "application.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QWidget>

#include <exception>

TApplication* Application = nullptr;

QIcon MainIcon()
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48})
        icon.addFile(QStringLiteral(":/icons/quibrel-launcher-%1.png").arg(size), QSize(size, size));
    return icon;
}

Exception::Exception(QString message) : message_(std::move(message)) {}

Exception::Exception(QString message, const Exception& inner)
    : message_(std::move(message)), inner_(std::make_shared<const Exception>(inner))
{
}

TApplication::TApplication()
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

void TApplication::Run()
{
    if (mainForm_ != nullptr)
        mainForm_->show();
    QApplication::exec();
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
    QString text = e.Message();
    for (const Exception* inner = e.InnerException(); inner != nullptr;
         inner = inner->InnerException()) {
        if (!inner->Message().isEmpty())
            text = inner->Message();
    }
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        text += QLatin1Char('.');
    return text;
}

void TApplication::ShowException(const Exception& e)
{
    QWidget* owner = (mainForm_ != nullptr && mainForm_->isVisible()) ? mainForm_ : nullptr;
    QMessageBox box(QMessageBox::Critical, Title(), ExceptionText(e), QMessageBox::Ok, owner);
    box.exec();
}

QString TApplication::Title() const
{
    return QCoreApplication::applicationName();
}
