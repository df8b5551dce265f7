// The resolution box's text as the demo's arguments, and each argument as the bytes that the
// demo is handed: any text, lone surrogates and NULs among it.
// Input: a byte of switches (its lowest bit "Run in window", the next "Use VSync", the next
// "Silent"), then the text in UTF-16, two bytes each, little-endian.
#include "demo_command.h"
#include "fuzz_input.h"
#include "process_start.h"

#include <QStringDecoder>

#include <string>

using quibrel::ArgumentBytes;
using quibrel::BuildDemoArguments;
using quibrel::BuildDemoCommandLine;
using quibrel::DemoProgramName;
using quibrel::fuzz::Check;

namespace {

// Whether every surrogate is one half of a pair, told apart from the code units themselves.
bool WellFormed(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 == text.size() || text[i + 1].unicode() < 0xDC00 ||
                text[i + 1].unicode() > 0xDFFF)
                return false;
            ++i;
        }
    }
    return true;
}

void CheckArgument(const QString& argument)
{
    const std::optional<QByteArray> bytes = ArgumentBytes(argument);
    Check(bytes.has_value() == (WellFormed(argument) && !argument.contains(QChar(u'\0'))),
          "an argument is refused exactly when it holds a NUL or a lone surrogate");
    if (!bytes)
        return;
    Check(!bytes->contains('\0'), "an argument's bytes hold no NUL");
    // Decoded with its first character kept even where that is a byte order mark, which
    // QString::fromUtf8 would drop.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    Check(QString(decoder(*bytes)) == argument, "an argument reaches the demo as it was typed");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quibrel::fuzz::Input input(data, size);
    const std::uint8_t switches = input.Byte();
    const bool windowed = (switches & 1) != 0;
    const bool vsync = (switches & 2) != 0;
    const bool silent = (switches & 4) != 0;
    std::u16string units;
    while (!input.AtEnd())
        units.push_back(input.Read<char16_t>());
    const QStringView text(units.data(), static_cast<qsizetype>(units.size()));

    const QStringList arguments = BuildDemoArguments(text, windowed, vsync, silent);
    QStringList expected{DemoProgramName.toString()};
    if (const std::size_t at = units.find(u'x'); at != std::u16string::npos) {
        const auto x = static_cast<qsizetype>(at);
        expected.append(QStringLiteral("-w") + text.first(x).toString());
        expected.append(QStringLiteral("-h") + text.sliced(x + 1).toString());
    }
    if (windowed)
        expected.append(QStringLiteral("-win"));
    if (vsync)
        expected.append(QStringLiteral("-v"));
    if (silent)
        expected.append(QStringLiteral("-s"));
    Check(arguments == expected, "the text splits at its first lower-case x, the switches after");
    Check(BuildDemoCommandLine(text, windowed, vsync, silent) == arguments.join(u' '),
          "the command line is the arguments joined by blanks");
    for (const QString& argument : arguments)
        CheckArgument(argument);
    CheckArgument(text.toString());
    return 0;
}
