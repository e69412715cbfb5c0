/*
 * Paints SVG icons as a QIconEngine. paint and pixmap both go through scaledPixmap, which renders
 * the drawing at the requested size times the pixel ratio into a transparent image. The result is
 * kept in the global QPixmapCache. Template rendering recolours every drawn pixel with
 * templateColor's colour for the mode, while as-drawn rendering only fades in the disabled mode.
 * clone copies path, rendering and colour; isNull only checks that the file exists.
 */
#include "app/toolkit/TvSvgIconEngine.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <cmath>

TvSvgIconEngine::TvSvgIconEngine(QString path, Rendering rendering, std::optional<QColor> color)
    : m_path(std::move(path)), m_rendering(rendering), m_color(std::move(color))
{ }

void TvSvgIconEngine::paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state)
{
    // The device's pixel ratio keeps the pixmap sharp on high-density screens; a painter without a
    // device draws at ratio 1.
    const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, scale));
}

QPixmap TvSvgIconEngine::pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state)
{
    return scaledPixmap(size, mode, state, 1.0);
}

QPixmap TvSvgIconEngine::scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale)
{
    Q_UNUSED(state);
    // tint is invalid for as-drawn icons, so their cache key ends with an empty colour part.
    const QColor tint = m_rendering == Rendering::Template ? templateColor(mode) : QColor();
    // Table rows paint their images again and again; the drawing is parsed once per size and colour.
    const QString cacheKey = QStringLiteral("TvSvgIconEngine|%1|%2x%3@%4|%5|%6")
                                 .arg(m_path)
                                 .arg(size.width())
                                 .arg(size.height())
                                 .arg(scale)
                                 .arg(int(mode))
                                 .arg(tint.isValid() ? tint.name(QColor::HexArgb) : QString());
    QPixmap cached;
    if (QPixmapCache::find(cacheKey, &cached))
        return cached;

    // Example: a 16x16 request at scale 1.5 gives 24x24 pixels; lround and qMax(1, …) keep at
    // least one pixel per side.
    const QSize pixels(
        qMax(1, int(std::lround(size.width() * scale))), qMax(1, int(std::lround(size.height() * scale))));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(m_path);
    // An unreadable file still yields a transparent pixmap, which is cached like any other.
    if (renderer.isValid()) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Keep the drawing's proportions inside a box of another shape.
        QSizeF drawn = renderer.defaultSize();
        // Example: a 32x16 drawing in a 24x24 box scales to 24x12 and is drawn from y 6.
        drawn.scale(pixels, Qt::KeepAspectRatio);
        const QRectF target((pixels.width() - drawn.width()) / 2.0, (pixels.height() - drawn.height()) / 2.0,
            drawn.width(), drawn.height());
        renderer.render(&painter, target);
        if (m_rendering == Rendering::Template) {
            // SourceIn keeps the drawing's alpha and replaces its colours with the tint.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(image.rect(), tint);
        } else if (mode == QIcon::Disabled) {
            // DestinationIn multiplies every pixel's alpha by 110/255, fading the icon to about 43
            // percent.
            painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            painter.fillRect(image.rect(), QColor(0, 0, 0, 110));
        }
    }
    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(scale);
    QPixmapCache::insert(cacheKey, result);
    return result;
}

QIconEngine *TvSvgIconEngine::clone() const
{
    return new TvSvgIconEngine(m_path, m_rendering, m_color);
}

QString TvSvgIconEngine::key() const
{
    return QStringLiteral("TvSvgIconEngine");
}

bool TvSvgIconEngine::isNull()
{
    return !QFile::exists(m_path);
}

QColor TvSvgIconEngine::templateColor(QIcon::Mode mode) const
{
    // A fixed colour keeps its hue when disabled but drops to alpha 110.
    if (m_color)
        return mode == QIcon::Disabled ? QColor(m_color->red(), m_color->green(), m_color->blue(), 110) : *m_color;
    const QPalette palette = QGuiApplication::palette();
    switch (mode) {
    case QIcon::Disabled:
        return palette.color(QPalette::Disabled, QPalette::WindowText);
    case QIcon::Selected:
        return palette.color(QPalette::Active, QPalette::HighlightedText);
    case QIcon::Normal:
    case QIcon::Active:
        break;
    }
    return palette.color(QPalette::Active, QPalette::WindowText);
}
