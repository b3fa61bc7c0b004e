#pragma once

// The window's controls: kind, parent, place, size, caption, typing limit, tab order and
// start state. Both front ends build the window from this one table. Places are in pixels
// at 96 dots per inch, relative to the parent's top-left corner.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::u16string_view WindowCaption = u"Kasetron 3.2";
// The window's title: its caption, and in a build whose image is the stand-in, what it is,
// before any lock is found.
std::u16string WindowTitle(std::span<const std::uint8_t> image);
inline constexpr int ClientWidth = 481;  // the client area of a 497 × 644 window
inline constexpr int ClientHeight = 605;
inline constexpr int FontPixels = 13;
inline constexpr int DevLblFontPixels = 19;
inline constexpr int ProgressMaximum = 100;

enum class ControlKind { Label, EditBox, CheckBox, Button, GroupBox, ProgressBar };

inline constexpr int NoTabStop = -1;
inline constexpr int NoLimit = 0;

struct ControlLayout {
    std::string_view name;
    ControlKind kind;
    std::string_view parent;  // empty: the window itself
    int left;
    int top;
    int width;  // a label's size is its design-time caption's; it sizes itself to its text
    int height;
    std::u16string_view caption;
    int maxLength;  // characters the operator can type into an edit box; NoLimit elsewhere
    int tabOrder;   // within the parent; NoTabStop for what takes no focus
    bool shownAtStart;
    bool enabled;
    int fontPixels;
};

inline constexpr std::size_t ControlCount = 29;
// In the order the window declares its controls; a group box comes before its children.
extern const std::array<ControlLayout, ControlCount> MainLayout;

const ControlLayout& LayoutOf(std::string_view name);
// What a screen reader says for a control the operator can focus or read: its name (the
// caption beside an edit box, a check box's own caption) and, for an edit box with a read-out
// beside it ("= 3,0 sek"), the read-out label that describes its value.
struct ControlAccessibility {
    std::string_view control;
    std::string_view nameLabel;         // the label whose caption names it; empty: its own caption
    std::string_view descriptionLabel;  // empty: no description
};
inline constexpr std::size_t AccessibleControlCount = 8;
extern const std::array<ControlAccessibility, AccessibleControlCount> AccessibleControls;
// The entry of an edit box or check box in AccessibleControls; nullptr for other controls.
const ControlAccessibility* AccessibilityOf(std::string_view control);
// The accessible name of an edit box or check box: the caption of its label, or its own.
std::u16string_view AccessibleNameOf(std::string_view control);

// The control with the focus when the window opens: reading, which changes nothing on the
// lock, so that a key pressed as the window appears cannot write.
inline constexpr std::string_view FirstFocus = "RdBtn";

// The controls the Tab key walks through, in order: the window's own by their tab order,
// with the controls of a group box in its place, by theirs.
std::vector<const ControlLayout*> TabChain();
