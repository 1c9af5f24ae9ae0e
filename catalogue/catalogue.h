#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace quobrel {

// One row of the fixed signal table.
struct SignalEntry {
    int number;                  // 1 to 22, the row's place in the table
    std::string_view label;      // UTF-8, as the list shows it
    std::string_view file_name;  // UTF-8, a bare file name, letter case as it must be
};

inline constexpr std::array<SignalEntry, 22> kSignals{{
    {1, "Marsch framåt", "Marsch_framåt.mid"},
    {2, "Flyglarm", "Flyglarm.mid"},
    {3, "Halt", "Halt.mid"},
    {4, "Eld", "Eld.mid"},
    {5, "Eld upphör", "Eld_upphör.mid"},
    {6, "Tropp", "Tropp.mid"},
    {7, "En appell", "Appell.mid"},
    {8, "Två appeller", "Appell.mid"},
    {9, "Tre appeller", "Appell.mid"},
    {10, "Fyra appeller", "Appell.mid"},
    {11, "Paradmarsch", "Paradmarsch.mid"},
    {12, "Generalmarsch", "Generalmarsch.mid"},
    {13, "Larm", "Larm.mid"},
    {14, "Revelj", "Revelj.MID"},
    {15, "Uppställning", "Uppställning.mid"},
    {16, "Korum", "korum.mid"},
    {17, "Inryckning", "Inryckning.mid"},
    {18, "Tapto", "TAPTO.MID"},
    {19, "Kungl Livregementets Grenadjärers igenkänningssignal",
     "Kungl_Livregementets_Grenadjärers_IgenKänningssignal.Mid"},
    {20, "Kungl Västerbottens Regementets igenkänningssignal",
     "Kungl_Västerbottens_Regementets_Igenkänningssignal.Mid"},
    {21, "Brandsignal", "Brandsignal.mid"},
    {22, "Kungl Livregementets Grenadjärers Musikkårs igenkänningssignal",
     "Musikkårens_Igenkänningssignal.mid"},
}};

inline constexpr int kSignalCount = static_cast<int>(kSignals.size());
inline constexpr int kCardCount = kSignalCount + 1;  // card 0 is the title card

constexpr bool NumbersFollowTableOrder() {
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        if (kSignals[i].number != static_cast<int>(i) + 1) return false;
    return true;
}
static_assert(NumbersFollowTableOrder());

// Rows 7 to 10 play the one appell file.
static_assert(kSignals[6].file_name == kSignals[9].file_name);

}  // namespace quobrel
