#include "app/qt/card_view.h"

#include <QImage>
#include <QPainter>

#include "catalogue/cards.h"

namespace quobrel {

// Decoded afresh each time, a millisecond's work: QPixmap::load would keep
// every card shown in Qt's pixmap cache, a quarter of a megabyte each.
QPixmap CardPicture(int card) {
    return QPixmap::fromImage(QImage(QStringLiteral(":/cards/card%1.gif").arg(card, 2, 10, QLatin1Char('0'))));
}

CardView::CardView(QWidget* parent, bool shrink) : QWidget(parent), shrink_(shrink) {}

void CardView::setCard(int card) {
    if (card == card_) return;
    card_ = card;
    pixmap_ = QPixmap();
    if (!shrink_) {
        picture();
        if (!pixmap_.isNull()) resize(pixmap_.size());
        // Qt tells assistive technology of the change, so a screen reader
        // reads the new card.
        const CardWords words = WordsOfCard(card);
        setAccessibleDescription(QString::fromStdString(words.body));
        setAccessibleName(QString::fromStdString(words.heading));
    }
    update();
}

const QPixmap& CardView::picture() const {
    if (pixmap_.isNull() && card_ >= 0) pixmap_ = CardPicture(card_);
    return pixmap_;
}

void CardView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    if (picture().isNull()) return;
    // Nearest-neighbour at natural size keeps the pixel art sharp at any device-pixel ratio.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, shrink_);
    painter.drawPixmap(shrink_ ? rect() : QRect(QPoint(0, 0), pixmap_.size()), pixmap_);
}

}  // namespace quobrel
