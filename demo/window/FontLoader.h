#pragma once
// The window's font: a CJK-capable font from the system, so the console's
// Chinese texts are drawn instead of question marks.
#include <string>
#include <vector>

namespace ORB::Demo {

struct FontFile {
    std::string path;
    int index = 0;  // face index inside a collection (.ttc)
};

// The setting "console_font" when set, else the best fontconfig match for
// Simplified Chinese in a format Dear ImGui reads (TrueType / OpenType).
// Empty path when there is none.
FontFile FindCjkFont();

// Loads the font into Dear ImGui's atlas with the glyphs of `texts` plus the
// common Simplified Chinese set. Returns false (Dear ImGui's own font stays)
// when no usable font was found; *used receives the file in use.
bool LoadConsoleFont(const std::vector<std::string>& texts, float pixelSize, FontFile* used);

}  // namespace ORB::Demo
