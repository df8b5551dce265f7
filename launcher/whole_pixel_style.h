#pragma once

#include <QProxyStyle>

namespace quibrel {

// The application's own style, whose pictures of frames, buttons and arrows are copied to the
// window pixel for pixel: for a window drawn at a fractional factor.
class WholePixelStyle : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
};

} // namespace quibrel
