// Build tool: writes the window icon's PNG sizes as premultiplied ARGB pixels into a C++ source,
// so that the launcher shows its icon without decoding an image at start.
//
//   quibrel-icon-pixels OUTPUT.cpp ICON.png...

#include <QFile>
#include <QImage>
#include <QString>
#include <QTextStream>

#include <cstdio>

// Collects the whole source text in memory and opens the output only once every image has
// converted, so a bad image leaves an existing output file untouched. Returns 2 for wrong usage, 1
// for a bad image or a failed write.
int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp ICON.png...\n", argv[0]);
        return 2;
    }
    QString source;
    QTextStream out(&source);
    out << "// Made by quibrel-icon-pixels from the icon's PNG files at build time.\n"
           "#include \"window_icon.h\"\n\n"
           "namespace {\n\n";
    QStringList entries;
    for (int i = 2; i < argc; ++i) {
        const QImage image = QImage(QString::fromLocal8Bit(argv[i]))
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // A file that failed to load stays null through the conversion, so this test catches it
        // too. Images must be square because a table entry gives only the width.
        if (image.isNull() || image.width() != image.height()) {
            std::fprintf(stderr, "%s: %s is not a square image\n", argv[0], argv[i]);
            return 1;
        }
        // The array is named by its width, as pixels16 for 16 px, so two images of one width would
        // define the same name twice.
        const QString name = QStringLiteral("pixels%1").arg(image.width());
        out << "const std::uint32_t " << name << "[] = {";
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            // Eight pixels go on a line, each padded to eight digits: ff becomes 0x000000ff.
            for (int x = 0; x < image.width(); ++x)
                out << ((x % 8 == 0) ? "\n    " : " ") << "0x"
                    << QString::number(line[x], 16).rightJustified(8, QLatin1Char('0')) << ",";
        }
        out << "\n};\n\n";
        entries << QStringLiteral("{%1, %2}").arg(image.width()).arg(name);
    }
    out << "const IconPixels sizes[] = {\n    " << entries.join(QStringLiteral(",\n    "))
        << "};\n\n} // namespace\n\nconst std::span<const IconPixels> windowIconPixels{sizes};\n";
    // The stream buffers, so source is complete only after this.
    out.flush();

    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(source.toUtf8()) != source.toUtf8().size()) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
