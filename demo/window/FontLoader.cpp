#include "FontLoader.h"

#include <fontconfig/fontconfig.h>
#include <imgui.h>

#include <fstream>

#include "console/ConsoleSettings.h"

namespace ORB::Demo {

namespace {

bool Readable(const std::string& path) {
    return std::ifstream(path, std::ios::binary).good();
}

}  // namespace

FontFile FindCjkFont() {
    const std::string configured = ConsoleSettings::Get(ConsoleSettings::Font);
    if (!configured.empty()) return {configured, 0};

    FontFile found;
    if (!FcInit()) return found;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(":lang=zh-cn"));
    if (!pattern) return found;
    // WenQuanYi Micro Hei is the font the console is laid out for; other CJK fonts also do.
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("WenQuanYi Micro Hei"));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* fonts = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    if (fonts) {
        for (int i = 0; i < fonts->nfont && found.path.empty(); ++i) {
            FcPattern* font = fonts->fonts[i];
            FcLangSet* langs = nullptr;
            FcChar8* file = nullptr;
            FcChar8* format = nullptr;
            int index = 0;
            if (FcPatternGetLangSet(font, FC_LANG, 0, &langs) != FcResultMatch ||
                FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("zh-cn")) != FcLangEqual) {
                continue;
            }
            if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
            // Dear ImGui's rasteriser reads TrueType and CFF outlines only.
            if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) == FcResultMatch) {
                const std::string kind = reinterpret_cast<const char*>(format);
                if (kind != "TrueType" && kind != "CFF") continue;
            }
            FcPatternGetInteger(font, FC_INDEX, 0, &index);
            found = {reinterpret_cast<const char*>(file), index};
        }
        FcFontSetDestroy(fonts);
    }
    FcPatternDestroy(pattern);
    // The lookup is done once; fontconfig's caches are not needed afterwards.
    FcFini();
    return found;
}

bool LoadConsoleFont(const std::vector<std::string>& texts, float pixelSize, FontFile* used) {
    const FontFile font = FindCjkFont();
    if (used) *used = font;
    if (font.path.empty() || !Readable(font.path)) return false;

    ImGuiIO& io = ImGui::GetIO();
    // The ranges must outlive the atlas build; the atlas keeps a pointer to them.
    static ImVector<ImWchar> ranges;
    ranges.clear();
    ImFontGlyphRangesBuilder builder;
    builder.AddRanges(io.Fonts->GetGlyphRangesChineseSimplifiedCommon());
    for (const std::string& text : texts) builder.AddText(text.c_str());
    builder.BuildRanges(&ranges);

    ImFontConfig config;
    config.FontNo = font.index;
    // Thousands of CJK glyphs: no horizontal oversampling keeps the atlas small.
    config.OversampleH = 1;
    config.OversampleV = 1;
    config.PixelSnapH = true;
    ImFont* loaded = io.Fonts->AddFontFromFileTTF(font.path.c_str(), pixelSize, &config, ranges.Data);
    return loaded != nullptr;
}

}  // namespace ORB::Demo
