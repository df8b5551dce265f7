#pragma once

#include "window_placement.h"

namespace quibrel {

// Where there is no X connection, the frame is centred as far as the toolkit knows it and lets
// a window place itself.
class ToolkitPlacement final : public WindowPlacement {
public:
    explicit ToolkitPlacement(QWidget* window);

protected:
    void Shown() override;
    void ScreensChanged() override;

private:
    void Centre();

    QPoint placedFrame_;
};

} // namespace quibrel
