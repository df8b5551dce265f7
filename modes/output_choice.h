#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace quibrel {

// What the choice of the display device needs to know of one RandR output.
struct OutputState {
    std::uint32_t id = 0;
    QString name;
    bool connected = false;
    bool drivesCrtc = false;
    int modeCount = 0;
};

// The display device among the outputs (in the server's order), given the primary output's id
// (0: none): the primary if connected with modes, else the first connected output that drives a
// CRTC, else the first connected one. The index of the chosen output; none when none is
// connected.
[[nodiscard]] std::optional<qsizetype> ChooseOutput(const QList<OutputState>& outputs,
                                                    std::uint32_t primary);

} // namespace quibrel
