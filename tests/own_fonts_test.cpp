// The launcher's own font configuration, one case per process (fontconfig's current
// configuration belongs to the process):
//
//     own_fonts_test CASE WORK [QtTest options]
//
// coverage: a set of faces of several weights, slants and widths, linked from the faces that the
//   system's fontconfig lists for a few families: the launcher's configuration leaves faces out,
//   and its faces draw every character that the whole set draws, as fontconfig and the toolkit
//   see them.
// name-not-utf8, home-not-utf8: the same set, where every file's name holds a byte that is not
//   UTF-8, or where the files lie in a font directory of a home whose name holds one: the faces
//   kept for their own characters are still kept, and fontconfig says nothing.
// system-rejects: the same set, with a rule of the system's that rejects a family: its faces
//   stay out.
// scripts: text typed in several scripts, with the system's configuration, looks the same to the
//   pixel and is drawn in the same faces under the launcher's configuration (a child process
//   started as "scripts-reference" draws it with the system's configuration).
// unparsable, no-font, no-cache: where the configuration cannot be made, fontconfig is left as
//   it was and the window maps; rules-refused, not-current: the same where fontconfig refuses
//   the launcher's rules or to make its configuration current.

// Qt 6.4's moc cannot read the C++20 library headers that these bring in.
#ifndef Q_MOC_RUN
#include "application.h"
#include "display_modes.h"
#include "own_fonts.h"
#include "unit1.h"
#endif

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTextLayout>

#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace {

QString Case;
QByteArray FontconfigSaid; // what fontconfig wrote on stderr while the configuration was made

bool CoverageCase()
{
    return Case == QLatin1String("coverage") || Case == QLatin1String("name-not-utf8") ||
           Case == QLatin1String("home-not-utf8");
}
QString Work;
quibrel::OwnFonts Outcome = quibrel::OwnFonts::NotMadeCurrent;

struct CharSetRelease {
    void operator()(FcCharSet* set) const { FcCharSetDestroy(set); }
};
using CharSet = std::unique_ptr<FcCharSet, CharSetRelease>;

struct ConfigRelease {
    void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};

// The characters that the faces of a configuration's set draw, and how many faces it holds.
CharSet CharactersOf(FcConfig* config, int* faces)
{
    CharSet all(FcCharSetCreate());
    const FcFontSet* set = FcConfigGetFonts(config, FcSetSystem);
    *faces = set == nullptr ? 0 : set->nfont;
    for (int i = 0; i < *faces; ++i) {
        FcCharSet* characters = nullptr;
        if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &characters) == FcResultMatch)
            FcCharSetMerge(all.get(), characters, nullptr);
    }
    return all;
}

// Every code point of a character set.
QList<char32_t> CodePoints(const FcCharSet* set)
{
    QList<char32_t> points;
    FcChar32 map[FC_CHARSET_MAP_SIZE];
    FcChar32 next = 0;
    for (FcChar32 base = FcCharSetFirstPage(set, map, &next); base != FC_CHARSET_DONE;
         base = FcCharSetNextPage(set, map, &next)) {
        for (int word = 0; word < FC_CHARSET_MAP_SIZE; ++word) {
            for (int bit = 0; bit < 32; ++bit) {
                if (map[word] & (1U << bit))
                    points.append(base + static_cast<FcChar32>(word * 32 + bit));
            }
        }
    }
    return points;
}

bool PrivateUse(char32_t c)
{
    return (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000;
}

// The files of the faces that the system's fontconfig lists for a pattern.
QStringList FacesOf(const QString& pattern)
{
    QProcess list;
    list.start(QStringLiteral("fc-list"),
               {QStringLiteral("-f"), QStringLiteral("%{file}\\n"), pattern});
    if (!list.waitForFinished(-1) || list.exitStatus() != QProcess::NormalExit ||
        list.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(list.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// A configuration over the system's rules, with one font directory and one cache directory of
// its own.
bool WriteConfiguration(const QString& path, const QString& fonts, const QString& cache,
                        bool withCache = true, const QString& rules = QString())
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QString cacheElement;
    if (withCache)
        cacheElement = "  <cachedir>" + cache.toHtmlEscaped() + "</cachedir>\n";
    cacheElement += rules;
    file.write(QStringLiteral(R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>%1</dir>
%2  <include ignore_missing="yes">/etc/fonts/conf.d</include>
</fontconfig>
)")
                   .arg(fonts.toHtmlEscaped(), cacheElement)
                   .toUtf8());
    return file.flush();
}

// The texts typed in each script, each in a word of its own language.
const QList<std::pair<const char*, QString>>& ScriptTexts()
{
    static const QList<std::pair<const char*, QString>> texts{
        {"arabic", QStringLiteral("\u0645\u0631\u062D\u0628\u0627")},
        {"hebrew", QStringLiteral("\u05E9\u05DC\u05D5\u05DD")},
        {"thai", QStringLiteral("\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35")},
        {"devanagari", QStringLiteral("\u0928\u092E\u0938\u094D\u0924\u0947")},
        {"georgian", QStringLiteral("\u10D2\u10D0\u10DB\u10D0\u10E0\u10EF\u10DD\u10D1\u10D0")},
        {"cyrillic", QStringLiteral("\u041F\u0440\u0438\u0432\u0435\u0442")},
        {"cjk", QStringLiteral("\u4E2D\u6587")},
        {"hangul", QStringLiteral("\uD55C\uAD6D\uC5B4")},
        {"symbols", QStringLiteral("\u23B8\u27BF\u2603")},
    };
    return texts;
}

// The faces that the toolkit draws a text in, in the window's font (its runs come in no set order).
QStringList FacesDrawing(const QString& text, const QFont& font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList faces;
    for (const QGlyphRun& run : layout.glyphRuns())
        faces.append(run.rawFont().familyName() + ' ' + run.rawFont().styleName());
    faces.sort();
    return faces;
}

// Each script's text typed into the window's box: its picture and the faces drawing it, written
// into a directory. Says what failed, if anything.
QString DrawScripts(const QString& directory)
{
    TForm1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return QStringLiteral("the window was not shown");
    // No caret: the box's picture holds the text alone.
    form.Button1->setFocus();
    if (!QDir().mkpath(directory))
        return "cannot make " + directory;
    for (const auto& [name, text] : ScriptTexts()) {
        form.Resolutions->lineEdit()->setText(text);
        if (!form.Resolutions->grab().save(QDir(directory).filePath(name + QString(".png"))))
            return QStringLiteral("cannot save the picture of ") + name;
        QFile faces(QDir(directory).filePath(name + QString(".faces")));
        if (!faces.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write the faces of ") + name;
        faces.write(FacesDrawing(text, form.Resolutions->lineEdit()->font()).join('\n').toUtf8());
    }
    return {};
}

} // namespace

class OwnFontsTest : public QObject {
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

    void shouldDrawEveryCharacterOfTheWholeSet()
    {
        if (!CoverageCase())
            QSKIP("another case");
        QCOMPARE(quibrel::OwnFontsName(Outcome), quibrel::OwnFontsName(quibrel::OwnFonts::Current));
        QCOMPARE(FontconfigSaid, QByteArray());

        // The whole set, as fontconfig's own start loads it.
        const std::unique_ptr<FcConfig, ConfigRelease> system(FcInitLoadConfigAndFonts());
        QVERIFY(system);
        int allFaces = 0;
        const CharSet all = CharactersOf(system.get(), &allFaces);
        int keptFaces = 0;
        const CharSet kept = CharactersOf(FcConfigGetCurrent(), &keptFaces);

        // The set is one that the rules have work in: faces of several weights and widths, and
        // characters that no regular face has.
        const FcFontSet* faces = FcConfigGetFonts(system.get(), FcSetSystem);
        QSet<int> weights;
        QSet<int> widths;
        const CharSet regular(FcCharSetCreate());
        for (int i = 0; i < faces->nfont; ++i) {
            int weight = 0;
            int width = 0;
            int slant = 0;
            FcPatternGetInteger(faces->fonts[i], FC_WEIGHT, 0, &weight);
            FcPatternGetInteger(faces->fonts[i], FC_WIDTH, 0, &width);
            FcPatternGetInteger(faces->fonts[i], FC_SLANT, 0, &slant);
            weights.insert(weight);
            widths.insert(width);
            FcCharSet* characters = nullptr;
            if (weight == FC_WEIGHT_REGULAR && width == FC_WIDTH_NORMAL &&
                slant == FC_SLANT_ROMAN &&
                FcPatternGetCharSet(faces->fonts[i], FC_CHARSET, 0, &characters) == FcResultMatch)
                FcCharSetMerge(regular.get(), characters, nullptr);
        }
        QVERIFY2(weights.size() >= 3 && widths.size() >= 2, "too plain a set of faces");
        const FcChar32 onlyNonRegular = FcCharSetSubtractCount(all.get(), regular.get());
        QVERIFY2(onlyNonRegular > 0, "no character that only a face not regular has");

        // The faces kept for characters of their own are named as the case has their files.
        int keptNotUtf8 = 0;
        const FcFontSet* keptSet = FcConfigGetFonts(FcConfigGetCurrent(), FcSetSystem);
        for (int i = 0; i < keptSet->nfont; ++i) {
            FcChar8* file = nullptr;
            if (FcPatternGetString(keptSet->fonts[i], FC_FILE, 0, &file) == FcResultMatch &&
                QByteArrayView(reinterpret_cast<const char*>(file)).contains('\xe9'))
                ++keptNotUtf8;
        }
        QCOMPARE(keptNotUtf8 == keptFaces, Case != QLatin1String("coverage"));

        // fontconfig's view: fewer faces, the same characters.
        QVERIFY2(keptFaces < allFaces, "no face left out");
        QVERIFY(keptFaces > 0);
        QCOMPARE(FcCharSetSubtractCount(all.get(), kept.get()), FcChar32(0));
        QVERIFY(FcCharSetEqual(all.get(), kept.get()));

        // The toolkit's view: every face it lists, as text would be drawn in it.
        QSet<char32_t> drawn;
        const QList<char32_t> wanted = CodePoints(all.get());
        int toolkitFaces = 0;
        for (const QString& family : QFontDatabase::families()) {
            for (const QString& style : QFontDatabase::styles(family)) {
                QFont font(family, 11);
                font.setStyleName(style);
                const QRawFont face = QRawFont::fromFont(font);
                if (!face.isValid())
                    continue;
                ++toolkitFaces;
                for (char32_t c : wanted) {
                    if (!drawn.contains(c) && face.supportsCharacter(c))
                        drawn.insert(c);
                }
            }
        }
        QStringList missing;
        int counted = 0;
        for (char32_t c : wanted) {
            if (PrivateUse(c))
                continue;
            ++counted;
            if (!drawn.contains(c))
                missing.append(QString::number(c, 16));
        }
        qInfo("faces: %d in the whole set, %d kept (%d styles in the toolkit); code points: %u in "
              "the whole set, %u kept; %u drawn only by faces not regular; outside the "
              "private-use area %d, of which the toolkit draws %d",
              allFaces, keptFaces, toolkitFaces, FcCharSetCount(all.get()),
              FcCharSetCount(kept.get()), onlyNonRegular, counted,
              counted - static_cast<int>(missing.size()));
        QVERIFY2(missing.isEmpty(), qPrintable("not drawn: U+" + missing.join(" U+")));
    }

    void shouldKeepTheSystemsOwnRejections()
    {
        if (Case != QLatin1String("system-rejects"))
            QSKIP("another case");
        QCOMPARE(quibrel::OwnFontsName(Outcome), quibrel::OwnFontsName(quibrel::OwnFonts::Current));
        const std::unique_ptr<FcConfig, ConfigRelease> system(FcInitLoadConfigAndFonts());
        int allFaces = 0;
        const CharSet all = CharactersOf(system.get(), &allFaces);
        int keptFaces = 0;
        const CharSet kept = CharactersOf(FcConfigGetCurrent(), &keptFaces);
        QVERIFY(keptFaces > 0 && keptFaces < allFaces);
        QVERIFY(FcCharSetEqual(all.get(), kept.get()));
        const auto checkFaces = [] {
            const FcFontSet* faces = FcConfigGetFonts(FcConfigGetCurrent(), FcSetSystem);
            for (int i = 0; i < faces->nfont; ++i) {
                FcChar8* family = nullptr;
                QVERIFY(FcPatternGetString(faces->fonts[i], FC_FAMILY, 0, &family) ==
                        FcResultMatch);
                QVERIFY2(QByteArrayView(reinterpret_cast<const char*>(family)) != "DejaVu Sans",
                         "a face the system's rules reject");
            }
        };
        checkFaces();
        QVERIFY(!QFontDatabase::families().contains(QStringLiteral("DejaVu Sans")));
    }

    void shouldDrawTypedTextAsTheSystemsConfigurationDoes()
    {
        if (Case != QLatin1String("scripts"))
            QSKIP("another case");
        QCOMPARE(quibrel::OwnFontsName(Outcome), quibrel::OwnFontsName(quibrel::OwnFonts::Current));
        const QDir reference(QDir(Work).filePath(QStringLiteral("system")));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("scripts-reference"), reference.path()});
        QVERIFY(child.waitForFinished(-1));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0, child.readAllStandardOutput().constData());

        const QDir own(QDir(Work).filePath(QStringLiteral("own")));
        const QString failure = DrawScripts(own.path());
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        for (const auto& [name, text] : ScriptTexts()) {
            const QString png = name + QString(".png");
            const QString facesFile = name + QString(".faces");
            QFile systemFaces(reference.filePath(facesFile));
            QFile ownFaces(own.filePath(facesFile));
            QVERIFY(systemFaces.open(QIODevice::ReadOnly) && ownFaces.open(QIODevice::ReadOnly));
            const QByteArray faces = systemFaces.readAll();
            QCOMPARE(ownFaces.readAll(), faces);
            const QImage systemImage(reference.filePath(png));
            QVERIFY(!systemImage.isNull());
            QVERIFY2(QImage(own.filePath(png)) == systemImage, name);
            qInfo("%s: the same picture, in %s", name,
                  qPrintable(QString::fromUtf8(faces).replace('\n', QStringLiteral(", "))));
        }
    }

    void shouldLeaveFontconfigAsItWasAndMapTheWindow()
    {
        const QMap<QString, quibrel::OwnFonts> expected{
            {"unparsable", quibrel::OwnFonts::SystemFilesDoNotParse},
            {"no-font", quibrel::OwnFonts::NoFont},
            {"no-cache", quibrel::OwnFonts::NoCacheDirectory},
            {"rules-refused", quibrel::OwnFonts::RulesRejected},
            {"not-current", quibrel::OwnFonts::NotMadeCurrent}};
        if (!expected.contains(Case))
            QSKIP("another case");
        QCOMPARE(quibrel::OwnFontsName(Outcome), quibrel::OwnFontsName(expected.value(Case)));
        // Left as it was, fontconfig starts with the toolkit as usual, with the whole set.
        const std::unique_ptr<FcConfig, ConfigRelease> system(FcInitLoadConfigAndFonts());
        int allFaces = 0;
        const CharSet all = CharactersOf(system.get(), &allFaces);
        QVERIFY(!QFontDatabase::families().isEmpty() || allFaces == 0);
        int toolkitFaces = 0;
        const CharSet toolkits = CharactersOf(FcConfigGetCurrent(), &toolkitFaces);
        QCOMPARE(toolkitFaces, allFaces);
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.size(), QSize(274, 93));
    }
};

int main(int argc, char* argv[])
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s CASE WORK [QtTest options]\n", argv[0]);
        return 2;
    }
    Case = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir temporary;
    if (!temporary.isValid())
        return 1;
    Work = QString::fromLocal8Bit(argv[2]);
    const QDir work(temporary.path());
    const QString config = work.filePath(QStringLiteral("fonts.conf"));
    const QString faces = work.filePath(QStringLiteral("faces"));
    const QString cache = work.filePath(QStringLiteral("cache"));
    if (!QDir().mkpath(faces))
        return 1;
    // Home's own fonts and configuration stay out of every case but the system's.
    const auto privateHome = [&] {
        qputenv("HOME", QFile::encodeName(work.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(work.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(work.filePath(QStringLiteral("config"))));
        qputenv("FONTCONFIG_FILE", QFile::encodeName(config));
    };
    if (CoverageCase() || Case == QLatin1String("system-rejects")) {
        // A name is any string of bytes; the rules are XML, which carries only UTF-8.
        QByteArray linkDirectory = QFile::encodeName(faces);
        QString homeRules;
        QByteArray home;
        if (Case == QLatin1String("home-not-utf8")) {
            home = QFile::encodeName(work.path()) + "/caf\xe9";
            linkDirectory = home + "/.fonts";
            if (::mkdir(home.constData(), 0700) != 0 ||
                ::mkdir(linkDirectory.constData(), 0700) != 0)
                return 1;
            homeRules = QStringLiteral("  <dir>~/.fonts</dir>\n");
        }
        const QByteArray namePart = Case == QLatin1String("name-not-utf8") ? "-Caf\xe9-" : "-";
        // Families with faces of several weights, slants and widths, and with characters that
        // only a bold or slanted face has (DejaVu Sans Mono Bold, Liberation Serif Italic).
        int linked = 0;
        for (const char* pattern : {"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif",
                                    "Liberation Serif", "Liberation Sans", "Noto Sans"}) {
            const QStringList files = FacesOf(QString::fromLatin1(pattern));
            if (files.isEmpty()) {
                fprintf(stderr, "fontconfig lists no face for \"%s\"\n", pattern);
                return 1;
            }
            for (const QString& file : files) {
                const QByteArray link = linkDirectory + '/' + QByteArray::number(++linked) +
                                        namePart + QFile::encodeName(QFileInfo(file).fileName());
                if (::symlink(QFile::encodeName(file).constData(), link.constData()) != 0)
                    return 1;
            }
        }
        // The system's own rules reject a family with a regular face: it stays rejected.
        const QString rules = Case == QLatin1String("system-rejects")
                                  ? QStringLiteral("  <selectfont><rejectfont><pattern><patelt "
                                                   "name=\"family\"><string>DejaVu "
                                                   "Sans</string></patelt></pattern></rejectfont>"
                                                   "</selectfont>\n")
                                  : homeRules;
        if (!WriteConfiguration(config, faces, cache, true, rules))
            return 1;
        privateHome();
        if (!home.isEmpty())
            qputenv("HOME", home);
    } else if (Case == QLatin1String("unparsable")) {
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write("<?xml version=\"1.0\"?>\n<fontconfig><dir>");
        privateHome();
    } else if (Case == QLatin1String("no-font") || Case == QLatin1String("no-cache")) {
        if (!WriteConfiguration(config, faces, cache, Case == QLatin1String("no-font")))
            return 1;
        privateHome();
    }
    // scripts, scripts-reference, rules-refused and not-current: the system's configuration as
    // it is; in the last two, fontconfig refuses a step.
    quibrel::OwnFontCalls calls = quibrel::FontconfigCalls();
    if (Case == QLatin1String("rules-refused"))
        calls.loadRules = [](FcConfig*, const std::string&) { return false; };
    if (Case == QLatin1String("not-current"))
        calls.makeCurrent = [](FcConfig*) { return false; };
    if (Case != QLatin1String("scripts-reference")) {
        // fontconfig writes its complaints on stderr, where the user would meet them.
        QTemporaryFile said;
        if (!said.open())
            return 1;
        std::fflush(stderr);
        const int savedStderr = ::dup(STDERR_FILENO);
        if (savedStderr < 0 || ::dup2(said.handle(), STDERR_FILENO) < 0)
            return 1;
        Outcome = quibrel::UseOwnFontConfiguration(calls);
        std::fflush(stderr);
        ::dup2(savedStderr, STDERR_FILENO);
        ::close(savedStderr);
        said.seek(0);
        FontconfigSaid = said.readAll();
    }

    const int qtArgc = argc - 2;
    argv[2] = argv[0];
    int toolkitArgc = qtArgc;
    QApplication app(toolkitArgc, argv + 2);
    if (Case == QLatin1String("scripts-reference")) {
        TApplication application;
        quibrel::OverrideDisplayModes([] { return QList<quibrel::Resolution>{{1280, 720}}; });
        const QString failure = DrawScripts(Work);
        if (!failure.isEmpty())
            fprintf(stderr, "%s\n", qPrintable(failure));
        return failure.isEmpty() ? 0 : 1;
    }
    OwnFontsTest test;
    return QTest::qExec(&test, qtArgc, argv + 2);
}

#include "own_fonts_test.moc"
