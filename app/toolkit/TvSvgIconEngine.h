#pragma once

#include <QColor>
#include <QIconEngine>
#include <QString>

#include <optional>

// Draws an icon from an SVG drawing at whatever size and pixel ratio is asked, so small sizes stay sharp.
// A template drawing (monochrome, only its shape counts) is painted in one colour: a fixed one (a status
// item on a panel of known tone) or, without one, the application palette's text colour for the mode
// (highlighted text when selected, greyed when disabled), so it reads on light and dark themes alike.
class TvSvgIconEngine : public QIconEngine
{
public:
    enum class Rendering { AsDrawn, Template };

    TvSvgIconEngine(QString path, Rendering rendering, std::optional<QColor> color = std::nullopt);

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QIconEngine *clone() const override;
    QString key() const override;
    bool isNull() override;

private:
    QColor templateColor(QIcon::Mode mode) const;

    QString m_path;
    Rendering m_rendering;
    std::optional<QColor> m_color;
};
