/*
 * Turns reported sizes into a sorted set and that set into texts; std::set with Resolution's
 * comparison does the ordering.
 */
#include "catalogue.h"

#include <QStringBuilder>

namespace quibrel {

DisplayModeCatalogue BuildCatalogue(const QList<Resolution>& reported)
{
    // Sizes 1920x1080, 800x600, 1920x1080 become 800x600, 1920x1080.
    return DisplayModeCatalogue(reported.cbegin(), reported.cend());
}

QString ResolutionText(Resolution resolution)
{
    return QString::number(resolution.width) % u'x' % QString::number(resolution.height);
}

QStringList ItemList(const DisplayModeCatalogue& catalogue)
{
    QStringList items;
    items.reserve(static_cast<qsizetype>(catalogue.size()));
    for (const Resolution& resolution : catalogue)
        items.append(ResolutionText(resolution));
    return items;
}

} // namespace quibrel
