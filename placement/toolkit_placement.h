#pragma once

#include "window_placement.h"

namespace quibrel {

// Where there is no X connection, the frame is centred as far as the toolkit knows it and lets
// a window place itself.
class ToolkitPlacement final : public WindowPlacement {
public:
    ToolkitPlacement(QWidget* window, std::function<QScreen*()> screen);

    void CentreAtShow() override;

protected:
    void ScreensChanged() override;

private:
    void Centre();

    QPoint placedFrame_;
};

} // namespace quibrel
