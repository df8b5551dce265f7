// The floor of the toolkit: one empty top-level QWidget, of the launcher window's size so that
// both draw and keep the same area, and nothing else.
//
// With --text it shows one line of text as well: what any Qt window with a caption pays for
// the font database on top of the bare floor (printed for reference, not a budget).

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstring>

int main(int argc, char* argv[])
{
    const bool withText = argc > 1 && std::strcmp(argv[1], "--text") == 0;
    QApplication application(argc, argv);
    QWidget window;
    window.resize(274, 93);
    if (withText)
        (new QLabel(QStringLiteral("Resolutions"), &window))->move(8, 8);
    window.show();
    return QApplication::exec();
}
