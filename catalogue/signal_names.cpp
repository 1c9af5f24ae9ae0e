#include "catalogue/signal_names.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <array>
#include <string>

#include "catalogue/catalogue.h"

namespace quobrel {

namespace {

// Both forms of a name: as text, whatever its case and normalization form;
// and bare, without the marks of å, ä and ö.
struct Folded {
    QString text, bare;
};

Folded Fold(std::string_view utf8) {
    QString s = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    s.replace(QLatin1Char('_'), QLatin1Char(' '));
    s = s.normalized(QString::NormalizationForm_D).toCaseFolded();
    QString bare;
    for (QChar c : s)
        if (c.category() != QChar::Mark_NonSpacing && c.category() != QChar::Mark_SpacingCombining &&
            c.category() != QChar::Mark_Enclosing)
            bare += c;
    return {s.normalized(QString::NormalizationForm_C).simplified(), bare.simplified()};
}

const std::array<Folded, kSignalCount>& Labels() {
    static const std::array<Folded, kSignalCount> labels = [] {
        std::array<Folded, kSignalCount> out;
        for (std::size_t i = 0; i < kSignals.size(); ++i) out[i] = Fold(kSignals[i].label);
        return out;
    }();
    return labels;
}

// Edits (insertions, deletions, changes, swaps of neighbours) from a to b.
int Distance(const QString& a, const QString& b) {
    const qsizetype n = a.size(), m = b.size();
    std::vector<std::vector<int>> d(static_cast<std::size_t>(n + 1), std::vector<int>(static_cast<std::size_t>(m + 1)));
    for (qsizetype i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
    for (qsizetype j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
    for (qsizetype i = 1; i <= n; ++i)
        for (qsizetype j = 1; j <= m; ++j) {
            const int change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

// A name that is not a label may be a slip of the keys: near a label, a word
// of one, or the start of one; or a word that labels hold, or hold a label.
bool Near(const QString& name, const QString& label) {
    const int allowed = name.size() <= 3 ? 0 : name.size() <= 6 ? 1 : 2;
    if ((name.size() >= 3 && label.contains(name)) || name.contains(label)) return true;
    if (Distance(name, label) <= allowed || Distance(name, label.left(name.size())) <= allowed) return true;
    for (const QString& word : label.split(QLatin1Char(' ')))
        if (Distance(name, word) <= allowed) return true;
    return false;
}

}  // namespace

SignalChoice FindSignal(std::string_view name) {
    SignalChoice choice;
    const Folded given = Fold(name);
    if (given.text.isEmpty()) return choice;
    bool digits = true;
    for (QChar c : given.text) digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (digits) {
        bool ok = false;
        const int n = given.text.size() <= 3 ? given.text.toInt(&ok) : 0;
        if (ok && n >= 1 && n <= kSignalCount) choice.number = n;
        return choice;
    }

    const auto& labels = Labels();
    const auto all = [&](auto matches) {
        std::vector<int> found;
        for (int i = 0; i < kSignalCount; ++i)
            if (matches(labels[static_cast<std::size_t>(i)])) found.push_back(i + 1);
        return found;
    };
    for (const auto& rule : {all([&](const Folded& l) { return l.text == given.text; }),
                             all([&](const Folded& l) { return l.bare == given.bare; }),
                             all([&](const Folded& l) { return l.bare.startsWith(given.bare); })}) {
        if (rule.size() == 1) {
            choice.number = rule.front();
            return choice;
        }
        if (rule.size() > 1) {
            choice.ambiguous = true;
            choice.near = rule;
            return choice;
        }
    }
    choice.near = all([&](const Folded& l) { return Near(given.bare, l.bare); });
    return choice;
}

}  // namespace quobrel
