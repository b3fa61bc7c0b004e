/*
 * Shows upgrade progress in step with the observer calls: the block count must arrive first, each
 * block then prints, and the end closes the bar's line and reports completion.
 */
#include "UpgradeProgress.h"

#include <string>

namespace {

constexpr int BarWidth = 28;
// The journal's word for it; the window's own caption stays its form's.
constexpr const char* UpgradeWord = "Aktualizacja firmware";

}  // namespace

UpgradeProgress::~UpgradeProgress()
{
    if (barShown)
        out << '\n';
}

void UpgradeProgress::UpgradeBegins(int blockCount)
{
    blocks = blockCount;
}

void UpgradeProgress::UpgradeBlock(int block)
{
    const std::string count = std::to_string(block) + "/" + std::to_string(blocks);
    if (!terminal) {
        out << UpgradeWord << ' ' << count << '\n';
        return;
    }
    // Block 5 of 10 fills 5 * 28 / 10 = 14 of the 28 cells; a count of 0 gives a full bar instead
    // of a division by zero.
    const int filled = blocks > 0 ? block * BarWidth / blocks : BarWidth;
    out << '\r' << UpgradeWord << " [" << std::string(static_cast<std::size_t>(filled), '#')
        << std::string(static_cast<std::size_t>(BarWidth - filled), '-') << "] " << count;
    out.flush();
    barShown = true;
}

void UpgradeProgress::UpgradeEnds()
{
    if (barShown)
        out << '\n';
    // Cleared so that the destructor adds no second line break.
    barShown = false;
    out << UpgradeWord << " zakończona.\n";
}
