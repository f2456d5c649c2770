/*
 * Runs the console as a window: sets up GLFW, OpenGL, Dear ImGui and the font, starts a Session,
 * then repeats one frame loop until the window is asked to close. A pass lets the engine run,
 * advances the script if there is one, draws the view, takes the screenshot when its countdown
 * ends and swaps buffers. ConsoleView reads the session's widgets, log and open store sheet while
 * drawing and passes clicks straight back to them. Signals, the close button and a finished
 * screenshot all end the loop through GLFW's close flag. The session is stopped and destroyed
 * before the graphics are taken down.
 */
#include "ConsoleWindow.h"

#include <GL/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <orb/core/V3SDKManager.h>
#include <orb/engine/Engine.h>

#include "FontLoader.h"
#include "ScreenSaver.h"
#include "console/ConsoleSettings.h"
#include "console/Png.h"
#include "console/ScriptRunner.h"
#include "console/Session.h"
#include "console/StoreSheet.h"

namespace ORB::Demo {

namespace {

constexpr const char* kWindowTitle = "ORB SDK 测试控制台";
constexpr const char* kEnvLabel = "环境";
// Frames drawn after the script has finished before the picture is taken, so the
// log pane has scrolled to its last line.
constexpr int kSettleFrames = 6;
constexpr int kSheetSettleFrames = 40;
constexpr std::size_t kMaxPaneLines = 5000;

// Ctrl-C or a termination request closes the window like its close button, so
// the application still quits through the SDK.
volatile std::sig_atomic_t closeRequested = 0;
// A signal can arrive in the middle of other work, so the handler only sets a sig_atomic_t flag;
// the frame loop reads it and makes the GLFW call.
extern "C" void RequestClose(int) {
    closeRequested = 1;
}

// The pixels of the frame just drawn (the back buffer), top row first.
RgbaImage ReadFramebuffer(int width, int height) {
    RgbaImage image;
    image.width = width;
    image.height = height;
    std::vector<std::uint8_t> bottomUp(static_cast<std::size_t>(width) * height * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    image.pixels.resize(bottomUp.size());
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        // OpenGL returns the bottom row first, so rows are copied in reverse: with height 4,
        // output row 0 comes from row 3 and row 3 from row 0.
        std::copy_n(&bottomUp[stride * (height - 1 - y)], stride, &image.pixels[stride * y]);
    }
    // Blending can leave alpha below 255 in the buffer; each fourth byte from index 3 is set so
    // the saved picture is opaque.
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
    return image;
}

// Kept for the whole loop, since the log lines and the id of the displayed sheet carry over from
// one frame to the next. runner is null without a script; when set, it must outlive the view, as
// the session must.
class ConsoleView {
  public:
    ConsoleView(Session& session, ScriptRunner* runner) : session_(session), runner_(runner) {}

    void Draw() {
        Screen& screen = session_.screen();
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(viewport->Pos);
        ImGui::SetNextWindowSize(viewport->Size);
        const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings |
                                       ImGuiWindowFlags_NoBringToFrontOnFocus;
        ImGui::Begin("console", nullptr, flags);

        ImGui::TextUnformatted(kWindowTitle);
        ImGui::SameLine();
        ImGui::TextDisabled("SDK %s", V3SDKManager::Version.c_str());
        ImGui::TextDisabled("%s", session_.Target().c_str());
        ImGui::Separator();

        if (Dropdown* dropdown = screen.SDKInitDropdown.get()) {
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(kEnvLabel);
            ImGui::SameLine();
            ImGui::SetNextItemWidth(160);
            const int count = static_cast<int>(dropdown->options.size());
            // An index outside the options, such as -1, shows an empty preview instead of reading
            // past the vector.
            const char* preview = dropdown->value >= 0 && dropdown->value < count
                                      ? dropdown->options[static_cast<std::size_t>(dropdown->value)].c_str()
                                      : "";
            if (ImGui::BeginCombo("##env", preview)) {
                for (int i = 0; i < count; ++i) {
                    const bool selected = i == dropdown->value;
                    if (ImGui::Selectable(dropdown->options[static_cast<std::size_t>(i)].c_str(), selected)) {
                        dropdown->Select(i);
                    }
                    if (selected) ImGui::SetItemDefaultFocus();
                }
                ImGui::EndCombo();
            }
            ImGui::SameLine();
        }
        // SameLine goes before each button but the first one present, so a missing widget leaves
        // no gap. The first button itself joins the dropdown's row through the SameLine above.
        bool first = true;
        for (Button* button :
             {screen.SDKInitButton.get(), screen.LoginButton.get(), screen.SetCharacterButton.get(),
              screen.PayInitButton.get(), screen.BuyItemButton.get()}) {
            if (!button) continue;
            if (!first) ImGui::SameLine();
            first = false;
            if (ImGui::Button(button->label.c_str())) button->Click();
        }

        if (TextLabel* label = screen.text.get()) {
            if (label->text.empty()) {
                ImGui::TextDisabled("GameId= GameVersion= ClientKey= Env=");
            } else {
                ImGui::TextUnformatted(label->text.c_str());
            }
        }
        if (runner_) {
            const ImVec4 colour = !runner_->Done()       ? ImVec4(0.8f, 0.8f, 0.8f, 1)
                                  : runner_->Succeeded() ? ImVec4(0.4f, 0.9f, 0.4f, 1)
                                                         : ImVec4(1.0f, 0.45f, 0.4f, 1);
            ImGui::TextColored(colour, "%s", runner_->Status().c_str());
        }
        ImGui::Separator();
        DrawLog();
        ImGui::End();
        DrawStoreSheet();
    }

    // True while the store's purchase sheet is on the screen.
    bool SheetShown() const { return sheetId_ != 0; }

  private:
    // The store's purchase sheet, modal over the console as a store's own sheet is.
    void DrawStoreSheet() {
        // With another kind of store there is no sheet, shown stays empty and the popup is never
        // opened. Current returns a copy, so the details drawn stay valid if another thread
        // answers the sheet during this frame.
        StoreSheet* sheet = session_.sheet();
        const std::optional<StoreSheet::Shown> shown = sheet ? sheet->Current() : std::nullopt;
        constexpr const char* kPopup = "Google Play (sandbox store)##sheet";
        // OpenPopup is called once per sheet, on the first frame its id differs. With sheets 1 and
        // 2 waiting, pressing a button for 1 resets sheetId_ to 0, and the next frame finds 2 and
        // opens the popup again.
        if (shown && shown->id != sheetId_) {
            ImGui::OpenPopup(kPopup);
            sheetId_ = shown->id;
        }
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        ImGui::SetNextWindowSize(ImVec2(440, 0));
        // Opaque, over a darkened console: the sheet is the one thing to answer.
        ImGui::PushStyleColor(ImGuiCol_PopupBg, ImVec4(0.13f, 0.14f, 0.17f, 1.0f));
        ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, ImVec4(0.0f, 0.0f, 0.0f, 0.55f));
        const bool open = ImGui::BeginPopupModal(
            kPopup, nullptr,
            ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings);
        ImGui::PopStyleColor(2);
        // EndPopup may be called only when BeginPopupModal returned true, so this path leaves
        // without it.
        if (!open) {
            if (!shown) sheetId_ = 0;
            return;
        }
        if (!shown) {
            // Answered elsewhere (or closed with the console): the sheet goes.
            ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
            sheetId_ = 0;
            return;
        }
        const Platform::Billing::SandboxPurchaseSheet& s = shown->sheet;
        ImGui::TextUnformatted(s.title.empty() ? s.productId.c_str() : s.title.c_str());
        ImGui::TextDisabled("%s", s.productId.c_str());
        ImGui::Separator();
        ImGui::Text("Price     %s", s.formattedPrice.c_str());
        ImGui::Text("Account   %s", s.maskedAccount.c_str());
        ImGui::Spacing();
        ImGui::TextDisabled("A test purchase: no money is charged.");
        ImGui::Spacing();
        std::optional<StoreSheet::Button> pressed;
        for (StoreSheet::Button button :
             {StoreSheet::Button::Buy, StoreSheet::Button::Cancel, StoreSheet::Button::Pending}) {
            if (button != StoreSheet::Button::Buy) ImGui::SameLine();
            if (ImGui::Button(StoreSheet::ButtonLabel(button), ImVec2(132, 0))) pressed = button;
        }
        if (pressed) {
            // Runs the store's callback on this thread. If the sheet was answered elsewhere since
            // Current, the id is no longer queued and the call does nothing.
            sheet->Answer(shown->id, *pressed);
            ImGui::CloseCurrentPopup();
            sheetId_ = 0;
        }
        ImGui::EndPopup();
    }

    void DrawLog() {
        const std::vector<LogLine> fresh = session_.host().LinesSince(seen_);
        // seen_ counts lines taken, not lines kept, so trimming does not make old lines come back.
        // With 5000 lines seen and kept, 3 fresh ones make both 5003; the erase drops the oldest
        // 3, and seen_ stays 5003.
        seen_ += fresh.size();
        lines_.insert(lines_.end(), fresh.begin(), fresh.end());
        if (lines_.size() > kMaxPaneLines) {
            lines_.erase(lines_.begin(),
                         lines_.begin() + static_cast<std::ptrdiff_t>(lines_.size() - kMaxPaneLines));
        }

        ImGui::BeginChild("log", ImVec2(0, 0), true, ImGuiWindowFlags_HorizontalScrollbar);
        // Follow the newest line unless the user has scrolled up.
        const bool follow = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f;
        ImGui::PushTextWrapPos(0.0f);
        for (const LogLine& line : lines_) {
            switch (line.level) {
                case Platform::LogLevel::Warning:
                    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.85f, 0.3f, 1));
                    break;
                case Platform::LogLevel::Error:
                    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.45f, 0.4f, 1));
                    break;
                case Platform::LogLevel::Info:
                    // Pushes the current colour unchanged so that the single pop after the switch
                    // has a match here too.
                    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_Text));
                    break;
            }
            ImGui::TextUnformatted(line.text.c_str());
            ImGui::PopStyleColor();
        }
        ImGui::PopTextWrapPos();
        // follow was read before the fresh lines added height, so a pane that stood at the bottom
        // still counts as there. Without new lines no scroll is requested and the user can move
        // freely.
        if (follow && !fresh.empty()) ImGui::SetScrollHereY(1.0f);
        ImGui::EndChild();
    }

    Session& session_;
    ScriptRunner* runner_;
    std::uint64_t sheetId_ = 0;  // the sheet the popup shows; 0: none
    std::uint64_t seen_ = 0;
    std::vector<LogLine> lines_;
};

// The whole text must be a number: "24" gives 24, while "24px" stops at the p and falls back to
// 18. So do empty text and numbers below 8 or above 72.
float FontSize() {
    const std::string text = ConsoleSettings::Get(ConsoleSettings::FontSize);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || value < 8 || value > 72) return 18.0f;
    return static_cast<float>(value);
}

}  // namespace

int RunWindow(const Options& options) {
    glfwSetErrorCallback([](int code, const char* description) {
        std::cerr << "orb-demo: GLFW error " << code << ": " << description << '\n';
    });
    if (!glfwInit()) {
        std::cerr << "orb-demo: no display to open the window on (set DISPLAY, or use --script)\n";
        return kExitNoWindow;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    GLFWwindow* window = glfwCreateWindow(1000, 700, kWindowTitle, nullptr, nullptr);
    if (!window) {
        glfwTerminate();
        std::cerr << "orb-demo: the window could not be created (OpenGL 3.0 needed)\n";
        return kExitNoWindow;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;  // the layout is fixed; nothing to remember
    ImGui::StyleColorsDark();
    // The font's glyph set is built from these texts and a common Chinese range, so the two labels
    // defined here are added. The font must be loaded after the ImGui context exists and before
    // the first frame.
    std::vector<std::string> texts = Main::Texts();
    texts.insert(texts.end(), {kWindowTitle, kEnvLabel});
    FontFile font;
    if (!LoadConsoleFont(texts, FontSize(), &font)) {
        std::cerr << "orb-demo: no font with Chinese glyphs found (install fonts-wqy-microhei or set "
                     "console_font); Chinese texts show as question marks\n";
    }
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");

    int status = kExitOk;
    {
        // This scope ends the session, script, view and inhibitor while the window and ImGui still
        // exist. The session is declared first and so destroyed last, which the references held by
        // the view and the buy gate need.
        Session session(options);
        std::string error;
        if (!session.Start(&error)) {
            std::cerr << "orb-demo: " << error << '\n';
            status = kExitStartup;
        } else {
            std::cerr << "orb-demo: " << session.Target() << (font.path.empty() ? "" : "; font " + font.path)
                      << '\n';
            std::unique_ptr<ScriptRunner> runner;
            if (options.hasScript) {
                runner = std::make_unique<ScriptRunner>(session.main(), options.script, session.StepTimeout(),
                                                        options.envIndex);
                runner->SetBuyGate([&session] { return session.BuyBlocker(); });
            }
            ConsoleView view(session, runner.get());
            ScreenSaverInhibitor inhibitor;
            // Without a script the picture is taken once the window has settled.
            int settle = (!runner && !options.screenshot.empty()) ? kSettleFrames : -1;
            bool reported = false;
            bool shotScheduled = false;
            std::signal(SIGINT, RequestClose);
            std::signal(SIGTERM, RequestClose);
            while (!glfwWindowShouldClose(window)) {
                // Returns on input or after a sixtieth of a second, so the engine and script keep
                // moving when no events arrive.
                glfwWaitEventsTimeout(1.0 / 60.0);
                if (closeRequested) glfwSetWindowShouldClose(window, GLFW_TRUE);
                Engine::Frame();
                if (runner) {
                    runner->Tick();
                    if (runner->Done() && !reported) {
                        reported = true;
                        // A countdown already started for an open sheet is left alone rather than
                        // set back to the shorter one.
                        if (!shotScheduled) settle = kSettleFrames;
                        status = runner->Succeeded() ? kExitOk : kExitStepFailed;
                        std::cerr << "orb-demo: "
                                  << (runner->Succeeded() ? "every step succeeded" : runner->Failure())
                                  << '\n';
                    }
                }
                inhibitor.Tick(session.screen().neverSleep);
                // --store hold: the picture is taken while the purchase sheet is open.
                const bool holdShot = options.store == StoreChoice::Hold && !options.screenshot.empty();
                // Starts one countdown at most: settle must be idle at -1, and shotScheduled stays
                // set afterwards, so a sheet that remains open does not restart it.
                if (holdShot && settle < 0 && !shotScheduled && view.SheetShown()) {
                    shotScheduled = true;
                    // Long enough for the console behind the sheet to fade to its dimmed look.
                    settle = kSheetSettleFrames;
                }

                ImGui_ImplOpenGL3_NewFrame();
                ImGui_ImplGlfw_NewFrame();
                ImGui::NewFrame();
                view.Draw();
                ImGui::Render();
                int width = 0, height = 0;
                glfwGetFramebufferSize(window, &width, &height);
                glViewport(0, 0, width, height);
                glClearColor(0.08f, 0.09f, 0.11f, 1.0f);
                glClear(GL_COLOR_BUFFER_BIT);
                ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

                // settle is tested, then lowered: from 6 it falls to 0 over six passes, and the
                // seventh takes the picture and leaves -1, which means idle. Without a screenshot
                // path it is not lowered, so the window stays open after the script. The read
                // comes before the swap, because the back buffer's content is undefined
                // afterwards.
                if (!options.screenshot.empty() && settle >= 0 && settle-- == 0) {
                    if (WritePng(options.screenshot, ReadFramebuffer(width, height))) {
                        std::cerr << "orb-demo: screenshot saved to " << options.screenshot << '\n';
                        if (runner && !runner->Done())
                            std::cerr
                                << "orb-demo: the script stops at the open store sheet (--store hold)\n";
                    } else {
                        std::cerr << "orb-demo: the screenshot could not be written to " << options.screenshot
                                  << '\n';
                        // A failed step keeps its own status; only a run that was fine so far
                        // reports the unwritten picture.
                        if (status == kExitOk) status = kExitStartup;
                    }
                    glfwSetWindowShouldClose(window, GLFW_TRUE);
                }
                glfwSwapBuffers(window);
            }
            // The window closed: the application quits, and a store sheet still open is
            // closed with it (its purchase is cancelled).
            session.Stop();
            // Until here a signal only set the flag, so it did not cut Stop short. From now on
            // another Ctrl-C ends the process at once.
            std::signal(SIGINT, SIG_DFL);
            std::signal(SIGTERM, SIG_DFL);
        }
    }

    // The backends go before the ImGui context they belong to, and the renderer needs the window's
    // OpenGL context to free its objects, so the window and GLFW go last.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return status;
}

}  // namespace ORB::Demo
