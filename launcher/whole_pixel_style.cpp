#include "whole_pixel_style.h"

#include <QPainter>

namespace quibrel {

namespace {

// The style draws a frame, a button or an arrow once into a picture of the device's pixels and
// copies that picture to the control. At a fractional factor a control starts between two
// device pixels, and a smoothed copy spreads each of the picture's edges over a column of mixed
// colour; an unsmoothed one lands on whole pixels, as the picture was drawn.
class UnsmoothedCopies {
public:
    explicit UnsmoothedCopies(QPainter* painter)
        : painter_(painter),
          smooth_(painter != nullptr && painter->testRenderHint(QPainter::SmoothPixmapTransform))
    {
        if (smooth_)
            painter_->setRenderHint(QPainter::SmoothPixmapTransform, false);
    }
    ~UnsmoothedCopies()
    {
        if (smooth_)
            painter_->setRenderHint(QPainter::SmoothPixmapTransform, true);
    }
    UnsmoothedCopies(const UnsmoothedCopies&) = delete;
    UnsmoothedCopies& operator=(const UnsmoothedCopies&) = delete;

private:
    QPainter* painter_;
    bool smooth_;
};

} // namespace

void WholePixelStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                    QPainter* painter, const QWidget* widget) const
{
    const UnsmoothedCopies copies(painter);
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void WholePixelStyle::drawControl(ControlElement element, const QStyleOption* option,
                                  QPainter* painter, const QWidget* widget) const
{
    const UnsmoothedCopies copies(painter);
    QProxyStyle::drawControl(element, option, painter, widget);
}

void WholePixelStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                         QPainter* painter, const QWidget* widget) const
{
    const UnsmoothedCopies copies(painter);
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

} // namespace quibrel
