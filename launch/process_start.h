#pragma once

#include <QByteArray>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace quibrel {

// Starts the demo from its argument list (argument 0 is its bare program name, looked up
// beside the launcher, then along PATH; a Windows build runs through Wine) in the launcher's
// current directory, in a session of its own. True only when the demo's program is running; false for every refusal.
[[nodiscard]] bool StartDemoProcess(const QStringList& arguments);

// The text as UTF-8; nothing for text that cannot be a program argument as it stands (an
// embedded NUL or a lone surrogate).
[[nodiscard]] std::optional<QByteArray> ArgumentBytes(QStringView text);

} // namespace quibrel
