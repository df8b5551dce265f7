#pragma once

class QMessageBox;

namespace quibrel {

// Lets a message box's text take the width its screen leaves beside the icon, where the toolkit
// would otherwise wrap it at half a narrow screen's width.
void FitMessageToScreen(QMessageBox& box);

} // namespace quibrel
