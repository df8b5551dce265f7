// Runs the window with one set of fonts, given on the command line, through a private fontconfig
// configuration: every caption is whole and no control covers another, in whatever face stands
// in for Tahoma.
//
//     caption_fonts_test SET ARTIFACTS PATTERN... [--own-fonts] [QtTest options]
//
// The set's faces are those that the system's fontconfig lists for the patterns (fc-list), so
// the set is the same wherever a release installs them. SET "tahoma" keeps Wine's Tahoma, which
// the window adds by its path; every other set hides it. With --own-fonts the launcher's own
// font configuration is made first, and the window must look as it does with the set's
// configuration alone, which a child process started without the option shows.

// Qt 6.4's moc cannot read the C++20 library headers that these bring in.
#ifndef Q_MOC_RUN
#include "application.h"
#include "caption_fonts.h"
#include "display_modes.h"
#include "own_fonts.h"
#include "unit1.h"
#endif

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace {

struct Caption {
    QString control;
    QRect occupied; // what the control shows, in the window
    int margin;     // room left beside the caption; negative: the caption is cut
};

// Where a control paints its caption, in its own pixels: where its picture differs from the
// same control's without the caption. Measured from what the style paints, not from the
// metrics that the window's fitting reads.
template <class Control> QRect CaptionInk(Control* control)
{
    const QString caption = control->text();
    const QImage with = control->grab().toImage();
    control->setText(QString());
    const QImage without = control->grab().toImage();
    control->setText(caption);
    int left = with.width();
    int right = -1;
    int top = with.height();
    int bottom = -1;
    for (int y = 0; y < with.height(); ++y) {
        for (int x = 0; x < with.width(); ++x) {
            if (with.pixel(x, y) != without.pixel(x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0)
        return {};
    // In the control's own pixels, rounded outwards.
    const qreal scale = with.devicePixelRatio();
    const int x0 = static_cast<int>(left / scale);
    const int y0 = static_cast<int>(top / scale);
    const int x1 = static_cast<int>(std::ceil((right + 1) / scale));
    const int y1 = static_cast<int>(std::ceil((bottom + 1) / scale));
    return {x0, y0, x1 - x0, y1 - y0};
}

// Everything the control paints that differs from the first pixel of its top right corner,
// which no caption, indicator or frame reaches in a check box.
QRect PaintedArea(QWidget* control)
{
    const QImage image = control->grab().toImage();
    const QRgb background = image.pixel(image.width() - 1, 0);
    QRect area;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background)
                area |= QRect(x, y, 1, 1);
        }
    }
    const qreal scale = image.devicePixelRatio();
    return QRect(
        QPoint(static_cast<int>(area.left() / scale), static_cast<int>(area.top() / scale)),
        QPoint(static_cast<int>(std::ceil((area.right() + 1) / scale)) - 1,
               static_cast<int>(std::ceil((area.bottom() + 1) / scale)) - 1));
}

// How each control's caption lies in the window, from what the controls paint.
QList<Caption> Captions(TForm1& form)
{
    QList<Caption> captions;
    // A label's room ends where the control beside it begins.
    const std::pair<QLabel*, const QWidget*> labels[] = {{form.Label1, form.VSync},
                                                         {form.Label2, form.Button1}};
    for (const auto& [label, beside] : labels) {
        const QRect ink = CaptionInk(label).translated(label->pos());
        captions.append({label->objectName(), ink, beside->x() - ink.x() - ink.width()});
    }
    // A check box's caption is cut by the window's edge.
    for (QCheckBox* box : {form.VSync, form.Windowed, form.Silent}) {
        const QRect painted = PaintedArea(box).translated(box->pos());
        captions.append({box->objectName(), painted, form.width() - painted.x() - painted.width()});
    }
    // A button's caption is cut by the button: made wider, the button paints a whole caption
    // just as wide.
    for (QPushButton* button : {form.Button1, form.Button2}) {
        const int inButton = CaptionInk(button).width();
        const QSize size = button->size();
        button->resize(size.width() + 200, size.height());
        const int whole = CaptionInk(button).width();
        button->resize(size);
        captions.append({button->objectName(), button->geometry(),
                         inButton == whole ? size.width() - whole : -1});
    }
    captions.append({form.Resolutions->objectName(), form.Resolutions->geometry(), 0});
    return captions;
}

QString Set;
QString Artifacts;
QStringList Patterns;
bool OwnFontsMade = false;
quibrel::OwnFonts Outcome = quibrel::OwnFonts::NotMadeCurrent;

// The files of the faces that the system's fontconfig lists for a pattern; empty when none.
QStringList FacesOf(const QString& pattern)
{
    QProcess list;
    list.start(QStringLiteral("fc-list"),
               {QStringLiteral("-f"), QStringLiteral("%{file}\\n"), pattern});
    if (!list.waitForFinished(-1) || list.exitStatus() != QProcess::NormalExit ||
        list.exitCode() != 0) {
        fprintf(stderr, "fc-list could not be run (%s): install fontconfig\n",
                qPrintable(list.errorString()));
        return {};
    }
    return QString::fromLocal8Bit(list.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

} // namespace

class CaptionFontsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TApplication> application_;

private slots:
    void initTestCase()
    {
        application_ = std::make_unique<TApplication>();
        quibrel::OverrideDisplayModes([] { return QList<quibrel::Resolution>{{1280, 720}}; });
    }

    void cleanupTestCase() { quibrel::OverrideDisplayModes(nullptr); }

    void shouldShowEveryCaptionWholeWithoutOverlap()
    {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        const QFontInfo face(form.font());
        const QMap<QString, QString> expected{{"tahoma", "Tahoma"},
                                              {"dejavu", "DejaVu Sans"},
                                              {"liberation", "Liberation Sans"},
                                              {"noto", "Noto Sans"}};
        if (expected.contains(Set))
            QCOMPARE(face.family(), expected.value(Set));
        if (Set == QLatin1String("tahoma"))
            QCOMPARE(face.pixelSize(), 11);
        QVERIFY(face.pixelSize() <= 11);

        // The window and the controls keep their places and sizes.
        QCOMPARE(form.size(), QSize(274, 93));
        QCOMPARE(form.Resolutions->geometry(), QRect(8, 24, 105, 21));
        QCOMPARE(form.VSync->geometry(), QRect(128, 8, 161, 17));
        QCOMPARE(form.Windowed->geometry(), QRect(128, 23, 161, 17));
        QCOMPARE(form.Silent->geometry(), QRect(128, 38, 161, 17));
        QCOMPARE(form.Button1->geometry(), QRect(108, 60, 75, 25));
        QCOMPARE(form.Button2->geometry(), QRect(189, 60, 75, 25));
        QCOMPARE(form.Label1->pos(), QPoint(8, 8));
        QCOMPARE(form.Label2->pos(), QPoint(8, 65));

        const QList<Caption> captions = Captions(form);
        const Caption* tightest = nullptr;
        for (const Caption& caption : captions) {
            QVERIFY2(form.rect().contains(caption.occupied), qPrintable(caption.control));
            QVERIFY2(caption.margin >= 0, qPrintable(caption.control));
            if (caption.control != QLatin1String("Resolutions") &&
                (tightest == nullptr || caption.margin < tightest->margin))
                tightest = &caption;
            for (const Caption& other : captions) {
                if (&other != &caption)
                    QVERIFY2(!caption.occupied.intersects(other.occupied),
                             qPrintable(caption.control + " covers " + other.control));
            }
        }
        // The largest size at which every caption fits: one pixel more and one would not.
        if (face.pixelSize() < 11) {
            TForm1 larger;
            QFont font = form.font();
            font.setPixelSize(face.pixelSize() + 1);
            larger.setFont(font);
            for (QLabel* label : {larger.Label1, larger.Label2})
                label->resize(label->sizeHint().width(), label->height());
            bool clipped = larger.Label1->geometry().right() >= larger.VSync->x() ||
                           larger.Label2->geometry().right() >= larger.Button1->x();
            for (const Caption& caption : Captions(larger))
                clipped =
                    clipped || caption.margin < 0 || !larger.rect().contains(caption.occupied);
            QVERIFY2(clipped, "a pixel larger would fit as well");
        }
        QStringList margins;
        for (const Caption& caption : captions)
            margins.append(caption.control + ' ' + QString::number(caption.margin));
        qInfo("font set %s: %s at %d px, tightest caption %s with %d px to spare (%s)",
              qPrintable(Set), qPrintable(face.family()), face.pixelSize(),
              qPrintable(tightest->control), tightest->margin, qPrintable(margins.join(", ")));

        const QString suffix = form.devicePixelRatio() > 1 ? "-hidpi" : "";
        const QString own = OwnFontsMade ? "-own" : "";
        QVERIFY(QDir().mkpath(Artifacts));
        const QImage picture = form.grab().toImage();
        QVERIFY(picture.save(QDir(Artifacts).filePath("fonts-" + Set + suffix + own + ".png")));
        if (!OwnFontsMade)
            return;

        // The same set without the launcher's own configuration.
        QCOMPARE(quibrel::OwnFontsName(Outcome), quibrel::OwnFontsName(quibrel::OwnFonts::Current));
        QTemporaryDir reference;
        QVERIFY(reference.isValid());
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    QStringList{Set, reference.path()} + Patterns);
        QVERIFY(child.waitForFinished(-1));
        const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(output));
        const QRegularExpression line(QStringLiteral("font set \\S+: (.+?) at (\\d+) px"));
        const QRegularExpressionMatch seen = line.match(output);
        QVERIFY2(seen.hasMatch(), qPrintable(output));
        // The toolkit names a family with its foundry only while faces of another foundry have
        // the same name: where those are all bold or slanted, they are gone.
        const auto withoutFoundry = [](QString family) {
            return family.remove(QRegularExpression(QStringLiteral(" \\[[^]]*\\]$")));
        };
        QCOMPARE(withoutFoundry(face.family()), withoutFoundry(seen.captured(1)));
        QCOMPARE(face.pixelSize(), seen.captured(2).toInt());
        const QImage systems(QDir(reference.path()).filePath("fonts-" + Set + suffix + ".png"));
        QVERIFY(!systems.isNull());
        QVERIFY2(picture.convertToFormat(systems.format()) == systems,
                 "the window looks otherwise than with the set's configuration alone");
    }
};

int main(int argc, char* argv[])
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s SET ARTIFACTS PATTERN... [QtTest options]\n", argv[0]);
        return 2;
    }
    Set = QString::fromLocal8Bit(argv[1]);
    Artifacts = QString::fromLocal8Bit(argv[2]);
    // The set's faces, linked into a directory of their own: the only one the configuration has.
    QTemporaryDir config;
    const QDir faces(config.filePath(QStringLiteral("faces")));
    if (!config.isValid() || !faces.mkpath(QStringLiteral(".")))
        return 1;
    int linked = 0;
    int patterns = 3;
    for (; patterns < argc && argv[patterns][0] != '-'; ++patterns) {
        Patterns.append(QString::fromLocal8Bit(argv[patterns]));
        const QStringList files = FacesOf(QString::fromLocal8Bit(argv[patterns]));
        if (files.isEmpty()) {
            fprintf(stderr, "fontconfig lists no face for \"%s\"\n", argv[patterns]);
            return 1;
        }
        for (const QString& file : files) {
            // Numbered: two packages may ship a face under the same file name.
            const QString link = QString::number(++linked) + '-' + QFileInfo(file).fileName();
            if (!QFile::link(file, faces.filePath(link))) {
                fprintf(stderr, "cannot link %s into %s\n", qPrintable(file),
                        qPrintable(faces.path()));
                return 1;
            }
        }
    }
    // The system's rules apply; its font directories do not, and no bitmap face is taken.
    QFile file(config.filePath(QStringLiteral("fonts.conf")));
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(QStringLiteral(R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>%1</dir>
  <cachedir>%2</cachedir>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
  <selectfont><rejectfont><pattern>
    <patelt name="scalable"><bool>false</bool></patelt>
  </pattern></rejectfont></selectfont>
</fontconfig>
)")
                   .arg(faces.path().toHtmlEscaped(), config.filePath(QStringLiteral("cache")))
                   .toUtf8());
    file.close();
    qputenv("FONTCONFIG_FILE", QFile::encodeName(file.fileName()));
    // Home's own font directories stay out as well.
    qputenv("XDG_DATA_HOME", QFile::encodeName(config.filePath(QStringLiteral("data"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(config.filePath(QStringLiteral("cache-home"))));
    qputenv("HOME", QFile::encodeName(config.path()));
    if (Set != QLatin1String("tahoma"))
        SetWineTahomaPath(QString());
    if (patterns < argc && argv[patterns] == QByteArrayView("--own-fonts")) {
        OwnFontsMade = true;
        Outcome = quibrel::UseOwnFontConfiguration();
        ++patterns;
    }

    // QtTest reads the options that follow the patterns.
    const int first = patterns - 1;
    int qtArgc = argc - first;
    argv[first] = argv[0];
    QApplication app(qtArgc, argv + first);
    CaptionFontsTest test;
    return QTest::qExec(&test, qtArgc, argv + first);
}

#include "caption_fonts_test.moc"
