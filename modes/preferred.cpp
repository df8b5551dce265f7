/*
 * Searches the items once per preferred resolution, so preference outranks list position: for
 * 800x600, 1920x1080 the result is 1.
 */
#include "preferred.h"

namespace quibrel {

std::optional<qsizetype> PreferredIndex(const QStringList& items)
{
    for (const QStringView preferred : PreferredResolutions) {
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QString& item = items.at(i);
            if (item.size() == preferred.size() &&
                item.compare(preferred, Qt::CaseInsensitive) == 0)
                return i;
        }
    }
    return std::nullopt;
}

} // namespace quibrel
