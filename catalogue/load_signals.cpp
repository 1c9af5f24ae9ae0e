#include "app/hornet.h"
#include "app/toolkit.h"
#include "catalogue/catalogue.h"

namespace quobrel {

void Hornet::LoadSignals() {
    for (const SignalEntry& s : kSignals) SignalFiles(s.number) = AppFolder + std::string(s.file_name);
    for (const SignalEntry& s : kSignals) toolkit_.ListAppendRow(std::string(s.label));
}

}  // namespace quobrel
