#pragma once
// The window tests' look at the tab row, and where their pictures of the window go.
#include "qtVelgrinTest.h"

#include <QDir>
#include <QString>
#include <QStringList>

inline QStringList TabTitles(const qtVelgrinTest& w)
{
    QStringList t;
    for (int i = 0; i < w.form.tabWidget->count(); ++i)
        t << w.form.tabWidget->tabText(i);
    return t;
}

// Saved for a person to look at: <build>/screenshots/window/<name>.png.
inline QString WindowShot(qtVelgrinTest& w, const QString& name)
{
    const QString dir = QStringLiteral(VELGRIN_BINARY_DIR "/screenshots/window");
    QDir().mkpath(dir);
    const QString path = dir + "/" + name + ".png";
    w.grab().save(path);
    return path;
}
