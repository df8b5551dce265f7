#pragma once

class QWidget;

// Gives the window, and the application, the program's icon at 64, 128 and 256 px as well,
// once the window has been painted for the first time. Decoding those sizes and handing them
// to the window system costs as much as a sixth of the launcher's start, which the window's
// first appearance does not wait for; docks and switchers take the new icon when it comes.
void AddLargeIconSizesAfterFirstPaint(QWidget* window);
