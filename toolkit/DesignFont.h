#pragma once

#include <QFont>
#include <QString>

// The font of a window definition: the Windows family mapped to an
// installed sans-serif that has the Central European letters, and the
// height in pixels at 96 dpi (as a negative design height gives it).
QFont DesignFont(const QString &family, int height);
QString InstalledFamilyFor(const QString &family);
