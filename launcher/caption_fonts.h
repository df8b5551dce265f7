#pragma once

#include <QFont>
#include <QList>
#include <QString>

#include <utility>

class QCheckBox;
class QLabel;
class QPushButton;
class QWidget;

// Where Wine's Tahoma is looked for; tests hide it with an empty path. Read once, when the first
// window is made.
void SetWineTahomaPath(const QString& path);

// Tahoma at 11 px where it is there; else the first stand-in installed, at 11 px until the
// window has measured its captions in it (FitCaptions).
[[nodiscard]] QFont DialogFont();

// The captions that the dialog's font must fit, each in the part of its control that no other
// control covers and that lies inside the window.
struct CaptionedControls {
    QList<std::pair<QLabel*, const QWidget*>> labels; // a label, and the control it ends before
    QList<const QCheckBox*> checkBoxes;
    QList<const QPushButton*> buttons;
};

// Labels take the width of their caption. A stand-in wider than Tahoma is made smaller, a pixel
// at a time, until every caption fits.
void FitCaptions(QWidget* window, const CaptionedControls& captions, QFont font);

// While it lives, the application's font is the given one. A line edit lays out its (empty)
// text in the application's font as it is made, before it takes its parent's, so the toolkit's
// default face, which nothing shows, is never looked up.
class ApplicationFontScope {
public:
    explicit ApplicationFontScope(const QFont& font);
    ~ApplicationFontScope();
    ApplicationFontScope(const ApplicationFontScope&) = delete;
    ApplicationFontScope& operator=(const ApplicationFontScope&) = delete;

private:
    QFont saved_;
};
