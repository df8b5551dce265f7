#include "caption_fonts.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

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

bool CaptionsFit(const QWidget* window, const CaptionedControls& captions)
{
    const auto advance = [](const QWidget* widget, const QString& text) {
        return widget->fontMetrics().horizontalAdvance(text);
    };
    for (const auto& [label, beside] : captions.labels) {
        if (label->x() + label->sizeHint().width() > beside->x())
            return false;
    }
    for (const QCheckBox* box : captions.checkBoxes) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        const QRect contents =
            box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        if (box->x() + contents.x() + advance(box, box->text()) > window->width())
            return false;
    }
    for (const QPushButton* button : captions.buttons) {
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

} // namespace

void SetWineTahomaPath(const QString& path)
{
    WineTahomaPath() = path;
}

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
        for (const char* name :
             {"Tahoma", "Liberation Sans", "Arimo", "Arial", "Noto Sans", "DejaVu Sans"}) {
            const QString candidate = QString::fromLatin1(name);
            if (QFontDatabase::hasFamily(candidate))
                return candidate;
        }
        return QStringLiteral("Tahoma");
    }();
    font.setFamily(family);
    return font;
}

void FitCaptions(QWidget* window, const CaptionedControls& captions, QFont font)
{
    const auto sizeLabels = [&captions] {
        for (const auto& labelled : captions.labels)
            labelled.first->resize(labelled.first->sizeHint().width(), labelled.first->height());
    };
    sizeLabels();
    if (WineTahomaAdded())
        return;
    static constexpr int smallest = 6;
    while (!CaptionsFit(window, captions) && font.pixelSize() > smallest) {
        font.setPixelSize(font.pixelSize() - 1);
        window->setFont(font);
        sizeLabels();
    }
}

ApplicationFontScope::ApplicationFontScope(const QFont& font) : saved_(QApplication::font())
{
    QApplication::setFont(font);
}

ApplicationFontScope::~ApplicationFontScope()
{
    QApplication::setFont(saved_);
}
