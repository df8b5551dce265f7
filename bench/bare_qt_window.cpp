// The floor of the toolkit: one empty top-level QWidget, of the launcher window's size so that
// both draw and keep the same area, and nothing else.
//
// With --text it shows one line of text as well: what any Qt window with a caption pays for
// the font database on top of the bare floor (printed for reference, not a budget).
//
// With --controls it shows the launcher window's controls, made with plain toolkit calls in the
// toolkit's default font: two captions, an editable box holding four sizes with the first chosen,
// three check boxes with the first checked and two buttons, each where the launcher puts it.
// What the launcher costs over this window is its own code and work, not the controls'.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <cstring>

namespace {

template <class Control> Control* Place(Control* control, int x, int y, int width, int height)
{
    control->setGeometry(x, y, width, height);
    return control;
}

void AddControls(QWidget& window)
{
    Place(new QLabel(QStringLiteral("Resolutions"), &window), 8, 8, 55, 13);
    Place(new QLabel(QStringLiteral("Press this button->"), &window), 8, 65, 93, 13);
    auto* box = Place(new QComboBox(&window), 8, 24, 105, 21);
    // Handed its line edit, the box builds its drop-down list only when first opened, as the
    // launcher's does.
    box->setLineEdit(new QLineEdit(box));
    box->addItems({QStringLiteral("1920x1080"), QStringLiteral("1280x720"),
                   QStringLiteral("1024x768"), QStringLiteral("800x600")});
    Place(new QCheckBox(QStringLiteral("Use VSync"), &window), 128, 8, 161, 17)->setChecked(true);
    Place(new QCheckBox(QStringLiteral("Run in window"), &window), 128, 23, 161, 17);
    Place(new QCheckBox(QStringLiteral("Silent"), &window), 128, 38, 161, 17);
    Place(new QPushButton(QStringLiteral("Demo"), &window), 108, 60, 75, 25)->setFocus();
    Place(new QPushButton(QStringLiteral("Die"), &window), 189, 60, 75, 25);
}

} // namespace

int main(int argc, char* argv[])
{
    const bool withText = argc > 1 && std::strcmp(argv[1], "--text") == 0;
    const bool withControls = argc > 1 && std::strcmp(argv[1], "--controls") == 0;
    QApplication application(argc, argv);
    QWidget window;
    window.resize(274, 93);
    if (withText)
        (new QLabel(QStringLiteral("Resolutions"), &window))->move(8, 8);
    if (withControls)
        AddControls(window);
    window.show();
    return QApplication::exec();
}
