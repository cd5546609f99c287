#pragma once
// What the view tests look for in a grabbed frame, and where their screenshots go.
#include <QColor>
#include <QDir>
#include <QImage>
#include <QRect>
#include <QString>

#include <cstdlib>

namespace views_test
{

inline bool near(QRgb a, QColor b, int tolerance = 3)
{
    return std::abs(qRed(a) - b.red()) <= tolerance &&
           std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
}

// Pixels that are not the background, and the rectangle around them.
struct Drawn
{
    int pixels = 0;
    QRect bounds;
};

inline Drawn drawnPixels(const QImage& image, QColor background)
{
    Drawn d;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!near(image.pixel(x, y), background))
            {
                ++d.pixels;
                d.bounds |= QRect(x, y, 1, 1);
            }
    return d;
}

inline int differingPixels(const QImage& a, const QImage& b)
{
    int n = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x)
            if (!near(a.pixel(x, y), QColor(b.pixel(x, y)), 8))
                ++n;
    return n;
}

// Pixels of `area` for which `is(pixel)` holds.
template <class Predicate> int countPixels(const QImage& image, QRect area, Predicate is)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += is(image.pixel(x, y)) ? 1 : 0;
    return n;
}

// Pixels whose green stands clearly above red and blue.
inline int greenPixels(const QImage& image, QRect area)
{
    return countPixels(
        image, area, [](QRgb p) { return qGreen(p) > qRed(p) + 25 && qGreen(p) > qBlue(p) + 25; });
}

// Saved for a person to look at: <build>/screenshots/views/<name>.png.
inline QString saveScreenshot(const QImage& image, const QString& name)
{
    const QString dir = QStringLiteral(VELGRIN_BINARY_DIR "/screenshots/views");
    QDir().mkpath(dir);
    const QString path = dir + "/" + name + ".png";
    image.save(path);
    return path;
}

} // namespace views_test
