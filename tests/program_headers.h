#pragma once

#include <QByteArray>

// The first bytes of a Windows program: a 64-byte DOS header whose offset at 0x3C names the
// "PE\0\0" signature, here after a short DOS stub at peOffset.
inline QByteArray WindowsProgramHeader(quint32 peOffset = 0x80)
{
    QByteArray bytes(static_cast<qsizetype>(peOffset), '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    for (int i = 0; i < 4; ++i)
        bytes[0x3C + i] = static_cast<char>((peOffset >> (8 * i)) & 0xFF);
    bytes.append("PE\0\0", 4);
    bytes.append(QByteArray(20, '\x64')); // the COFF header would follow
    return bytes;
}
