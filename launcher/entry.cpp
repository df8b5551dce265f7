#include "entry.h"

#include "application.h"
#include "unit1.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>
#include <unistd.h>

int QuibrelMain()
{
    try {
        Application->Initialize();
        Application->MainFormOnTaskBar = true;
        Application->CreateForm(Form1);
        Application->Run();
    } catch (const Exception& e) {
        Application->ShowException(e);
    } catch (...) {
        // Whatever else escaped is reported without its text, as an empty error.
        try {
            throw Exception(QString());
        } catch (const Exception& e) {
            Application->ShowException(e);
        }
    }
    return 0;
}

namespace {

const char* programName = "quibrel-launcher";

// While the toolkit starts, its messages are held back: if no platform can start, Qt ends
// with a fatal message and a core dump, and the user gets one clear line instead.
QtMessageHandler previousHandler = nullptr;
QStringList heldMessages;

void StartupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s: cannot open a display: no X11 or Wayland display is available\n",
                     programName);
        std::fflush(stderr);
        ::_exit(1);
    }
    heldMessages.append(qFormatLogMessage(type, context, text));
}

} // namespace

int LauncherMain(int argc, char* argv[])
{
    if (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0')
        programName = argv[0];
    // The launcher reads no arguments, and the toolkit must not see them either.
    int toolkitArgc = 1;
    char fallbackName[] = "quibrel-launcher";
    char* toolkitArgv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : fallbackName, nullptr};

    previousHandler = qInstallMessageHandler(StartupMessageHandler);
    QApplication toolkit(toolkitArgc, toolkitArgv);
    qInstallMessageHandler(previousHandler);
    for (const QString& message : std::as_const(heldMessages))
        std::fprintf(stderr, "%s\n", qPrintable(message));
    heldMessages.clear();

    // The title of error boxes: the executable's file name without its extension.
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (!executable.isEmpty())
        QCoreApplication::setApplicationName(QFileInfo(executable).completeBaseName());

    QCoreApplication::setApplicationVersion(QStringLiteral(QUIBREL_VERSION));
    QApplication::setWindowIcon(MainIcon());

    TApplication application;
    return QuibrelMain();
}
