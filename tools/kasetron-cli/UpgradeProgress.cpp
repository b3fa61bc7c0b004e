#include "UpgradeProgress.h"

#include <string>

namespace {

constexpr int BarWidth = 28;

}  // namespace

void UpgradeProgress::UpgradeBegins(int blockCount)
{
    blocks = blockCount;
}

void UpgradeProgress::UpgradeBlock(int block)
{
    const std::string count = std::to_string(block) + "/" + std::to_string(blocks);
    if (!terminal) {
        out << "Upgrade " << count << '\n';
        return;
    }
    const int filled = blocks > 0 ? block * BarWidth / blocks : BarWidth;
    out << "\rUpgrade [" << std::string(static_cast<std::size_t>(filled), '#')
        << std::string(static_cast<std::size_t>(BarWidth - filled), '-') << "] " << count;
    out.flush();
}

void UpgradeProgress::UpgradeEnds()
{
    if (terminal)
        out << '\n';
    out << "Upgrade zakończony.\n";
}
