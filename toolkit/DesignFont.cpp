#include "toolkit/DesignFont.h"

#include <QFontDatabase>
#include <QStringList>

QString InstalledFamilyFor(const QString &family)
{
    if (QFontDatabase::hasFamily(family))
        return family;
    // Liberation Sans has the metrics of Arial, close to the Windows UI
    // fonts, so the design placements still fit; DejaVu Sans is wider.
    const QStringList candidates{QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")};
    for (const QString &candidate : candidates) {
        if (QFontDatabase::hasFamily(candidate))
            return candidate;
    }
    return QStringLiteral("Sans Serif");
}

QFont DesignFont(const QString &family, int height)
{
    QFont font(InstalledFamilyFor(family));
    font.setPixelSize(height < 0 ? -height : height);
    return font;
}
