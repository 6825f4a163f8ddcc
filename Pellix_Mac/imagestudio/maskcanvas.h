#pragma once

#include "Pellix_Mac/imagestudio/maskdrawingmodel.h"

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace pellix::imagestudio {

// The mask editor's drawing area: the photo fitted in, the chosen subject as a red tint, and the
// strokes as red lines (erasing ones leave no trace). Pointer input comes from a MouseArea on
// top, which feeds the model; this item only draws.
class MaskCanvas : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(pellix::imagestudio::MaskDrawingModel *model READ model WRITE setModel NOTIFY modelChanged)

public:
    explicit MaskCanvas(QQuickItem *parent = nullptr);
    MaskDrawingModel *model() const { return m_model; }
    void setModel(MaskDrawingModel *model);
    void paint(QPainter *painter) override;

Q_SIGNALS:
    void modelChanged();

private:
    QPointer<MaskDrawingModel> m_model;
    QImage m_tint;  // of the subject mask last drawn
    qint64 m_tintKey = 0;
};

}  // namespace pellix::imagestudio
