#pragma once

#include <QPixmap>
#include <QWidget>

namespace quobrel {

// A picture box: shows a card at natural size (Pico) or shrunk to its own
// size (the Store holders). Pixel art stays crisp on high-DPI screens. The
// picture is decoded when first needed: the holders sit below the window and
// are rarely seen, so start-up decodes only the card on display.
class CardView : public QWidget {
public:
    CardView(QWidget* parent, bool shrink);
    void setCard(int card);
    int card() const { return card_; }
    const QPixmap& picture() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    mutable QPixmap pixmap_;
    int card_ = -1;
    bool shrink_;
};

// The card pictures carried inside the program.
QPixmap CardPicture(int card);

}  // namespace quobrel
