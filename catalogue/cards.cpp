#include "catalogue/cards.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "catalogue/catalogue.h"

// Q_INIT_RESOURCE must be called outside any namespace.
static void InitCardResources() {
    Q_INIT_RESOURCE(cards);
    Q_INIT_RESOURCE(card_words);
}

namespace quobrel {

void InitCards() { InitCardResources(); }

namespace {

QStringList LinesOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
}

}  // namespace

CardWords WordsOfCard(int card) {
    if (card < 0 || card >= kCardCount) return {};
    QStringList lines = LinesOf(QStringLiteral(":/cards/words/card%1.txt").arg(card, 2, 10, QLatin1Char('0')));
    QString heading;
    if (card == 0) {
        const QStringList header = LinesOf(QStringLiteral(":/cards/words/header.txt"));
        if (!header.isEmpty()) heading = header.first();
    } else if (!lines.isEmpty()) {
        heading = lines.takeFirst();
    }
    // The picture breaks lines to fit 52 cells; a reader wants sentences.
    QStringList paragraphs;
    QString paragraph;
    for (const QString& line : lines) {
        const QString words = line.simplified();
        if (words.isEmpty()) {
            if (!paragraph.isEmpty()) paragraphs.append(paragraph);
            paragraph.clear();
        } else {
            paragraph += (paragraph.isEmpty() ? QString() : QStringLiteral(" ")) + words;
        }
    }
    if (!paragraph.isEmpty()) paragraphs.append(paragraph);
    return {heading.simplified().toStdString(), paragraphs.join(QLatin1Char('\n')).toStdString()};
}

}  // namespace quobrel
