#include "ZrStdCtrlSetup/Windows/Project/ZrSetupFlView.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Progress.H>
#include <FL/fl_draw.H>
#include <FL/fl_utf8.h>
#include <FL/x.H>

#include "ZrStdCtrlSetup/Windows/Project/LogoPainter.h"

namespace zr::setup {

namespace {

// Dialog units of the layout scaled to pixels.
constexpr int kScale = 3;  // pixels per two dialog units
int Px(int du) {
    return du * kScale / 2;
}

// FLTK 1.3 draws boxes for CJK text unless a font that has the glyphs is
// set by its Xft name.
constexpr Fl_Font kFont = FL_FREE_FONT;
constexpr const char* kFontName = "WenQuanYi Zen Hei";

void RunPosted(void* p) {
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(p));
    (*fn)();
}

void (*g_displayLost)(const char* why) = nullptr;

// FLTK's end for a display it cannot open or has lost; it must not return.
void OnFltkFatal(const char* format, ...) {
    char why[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(why, sizeof why, format, args);
    va_end(args);
    if (g_displayLost != nullptr) g_displayLost(why);
    std::fprintf(stderr, "%s\n", why);
    std::exit(EXIT_FAILURE);
}

bool Usable(const Fl_Button* b) {
    return b != nullptr && b->visible() && b->active();
}

// Text broken into lines no wider than width in the current font: at blanks
// where it can, inside a word where it must (a path, a run of Chinese, which
// FLTK's own wrapping leaves whole and cut off).
std::string WrapText(const std::string& text, int width) {
    std::string out, line;
    size_t lastBlank = std::string::npos;
    for (size_t i = 0; i < text.size();) {
        const size_t n = static_cast<size_t>(std::max(fl_utf8len1(text[i]), 1));
        const std::string ch = text.substr(i, n);
        i += n;
        if (ch == "\n") {
            out += line + ch;
            line.clear();
            lastBlank = std::string::npos;
            continue;
        }
        if (!line.empty() && fl_width((line + ch).c_str()) > width) {
            if (ch == " ") {
                out += line + "\n";
                line.clear();
                lastBlank = std::string::npos;
                continue;
            }
            if (lastBlank != std::string::npos) {
                out += line.substr(0, lastBlank) + "\n";
                line = line.substr(lastBlank + 1);
            } else {
                out += line + "\n";
                line.clear();
            }
            lastBlank = std::string::npos;
        }
        if (ch == " ") lastBlank = line.size();
        line += ch;
    }
    return out + line;
}

// FLTK draws "@..." in a label as a symbol.
std::string LiteralLabel(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '@') out += '@';
    }
    return out;
}

// text wrapped into w x h in the largest size from the normal one down that
// lets it fit (the smallest when none does); *size is that size.
std::string FitText(const std::string& text, int w, int h, int* size) {
    std::string wrapped;
    for (*size = FL_NORMAL_SIZE; *size >= 10; --*size) {
        fl_font(kFont, *size);
        wrapped = WrapText(text, w);
        const int lines = 1 + static_cast<int>(std::count(wrapped.begin(), wrapped.end(), '\n'));
        if (lines * fl_height() <= h) break;
    }
    if (*size < 10) *size = 10;
    return LiteralLabel(wrapped);
}

}  // namespace

// Enter presses the focused button, or the window's default one when the
// focus is on none (Windows sends the focused control's id, and a message
// box's default button has the focus).
class CZrSetupFlView::Window : public Fl_Double_Window {
public:
    Window(int w, int h) : Fl_Double_Window(w, h) {}
    void DefaultButton(Fl_Button* b) { default_ = b; }
    int handle(int event) override {
        if ((event == FL_KEYBOARD || event == FL_SHORTCUT) &&
            (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter)) {
            auto* b = dynamic_cast<Fl_Button*>(Fl::focus());
            if (b == nullptr || !contains(b) || !Usable(b)) b = default_;
            if (Usable(b)) {
                b->do_callback();
                return 1;
            }
        }
        return Fl_Double_Window::handle(event);
    }

private:
    Fl_Button* default_ = nullptr;
};

// The logo is painted from its file on each drawing, as the painter reads
// it; a missing or unreadable picture leaves the area as it is.
class CZrSetupFlView::LogoBox : public Fl_Box {
public:
    LogoBox(int x, int y, int w, int h) : Fl_Box(x, y, w, h) {}
    void Load(const std::string& path) {
        path_ = path;
        redraw();
    }
    void draw() override {
        if (path_.empty()) return;
        CFlLogoCanvas dc;
        painter_.Draw(dc, {x(), y(), w(), h()}, path_, true);
    }

private:
    CLogoPainter painter_;
    std::string path_;
};

void CZrSetupFlView::OpenDisplay(void (*lost)(const char* why)) {
    g_displayLost = lost;
    Fl::fatal = &OnFltkFatal;
    fl_open_display();
}

CZrSetupFlView::CZrSetupFlView() {
    Fl::lock();  // lets the worker wake the loop with Fl::awake
    Fl::set_font(kFont, kFontName);

    window_ = std::make_unique<Window>(Px(320), Px(200));
    logo_ = new LogoBox(Px(0), Px(0), Px(320), Px(70));
    status_ = new Fl_Box(Px(10), Px(85), Px(300), Px(45));
    status_->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_CLIP);
    progress_ = new Fl_Progress(Px(10), Px(135), Px(300), Px(16));
    progress_->minimum(0);
    progress_->maximum(100);
    progress_->selection_color(FL_DARK_GREEN);
    progress_->hide();
    const int bx[4] = {Px(64), Px(64), Px(196), Px(196)};
    for (int i = 0; i < 4; ++i) {
        buttons_[i] = new Fl_Button(bx[i], Px(165), Px(60), Px(20));
        buttons_[i]->labelfont(kFont);
    }
    status_->labelfont(kFont);
    buttons_[static_cast<int>(ZrButton::Uninstall)]->hide();
    buttons_[static_cast<int>(ZrButton::Finish)]->hide();
    auto onButton = [](Fl_Widget* w, void* data) {
        auto* self = static_cast<CZrSetupFlView*>(data);
        if (self->logic_ == nullptr) return;
        if (w == self->Button(ZrButton::Install) || w == self->Button(ZrButton::Uninstall)) {
            self->logic_->OnBtnInstall();
        } else if (w == self->Button(ZrButton::Cancel)) {
            self->logic_->OnBtnCancel();
        } else {
            self->logic_->OnBtnFinish();
        }
    };
    for (Fl_Button* b : buttons_) b->callback(onButton, this);
    window_->callback(
        [](Fl_Widget*, void* data) {
            // Escape never closes the dialog; the close box asks the logic.
            if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
            auto* self = static_cast<CZrSetupFlView*>(data);
            if (self->logic_ != nullptr) self->logic_->OnClose();
        },
        this);
    window_->end();
}

CZrSetupFlView::~CZrSetupFlView() {
    if (stopFd_ >= 0) Fl::remove_fd(stopFd_);
}

void CZrSetupFlView::WatchStop(int stopFd) {
    if (stopFd < 0) return;
    stopFd_ = stopFd;
    Fl::add_fd(stopFd_, FL_READ, &OnStopFd, this);
}

void CZrSetupFlView::OnStopFd(int fd, void* data) {
    auto* self = static_cast<CZrSetupFlView*>(data);
    // The request stands once made; the descriptor stays readable.
    Fl::remove_fd(fd);
    self->stopFd_ = -1;
    if (self->messageOpen_) {
        // Whoever asked sees the stop after the answer.
        self->messageStopped_ = true;
    } else if (self->logic_ != nullptr) {
        self->logic_->OnStopRequest();
    }
}

Fl_Button* CZrSetupFlView::Button(ZrButton b) {
    return buttons_[static_cast<int>(b)];
}

void CZrSetupFlView::LoadLogo(const std::string& path) {
    logo_->Load(path);
}

int CZrSetupFlView::Run() {
    if (closed_) return exitStatus_;
    window_->show();
    Fl_Button* first = focus_ >= 0 && Usable(buttons_[focus_]) ? buttons_[focus_] : nullptr;
    for (Fl_Button* b : buttons_) {
        if (first == nullptr && Usable(b)) first = b;
    }
    if (first != nullptr) first->take_focus();
    while (!closed_ && Fl::wait() >= 0) {
    }
    window_->hide();
    return exitStatus_;
}

// FLTK keeps label pointers; the texts live in the view.
void CZrSetupFlView::SetCaption(const std::string& text) {
    caption_ = text;
    window_->label(caption_.c_str());
}

void CZrSetupFlView::SetStatus(const std::string& text) {
    // A failure names its action with full paths; all of it is shown.
    int size = FL_NORMAL_SIZE;
    statusText_ = FitText(text, status_->w(), status_->h(), &size);
    status_->labelsize(size);
    status_->label(statusText_.c_str());
    window_->redraw();
}

void CZrSetupFlView::SetButtonText(ZrButton b, const std::string& text) {
    const int i = static_cast<int>(b);
    buttonText_[i] = text;
    buttons_[i]->label(buttonText_[i].c_str());
}

void CZrSetupFlView::ShowButton(ZrButton b, bool shown) {
    Fl_Button* w = Button(b);
    if (shown) {
        w->show();
        if (window_->shown() && w->active()) w->take_focus();
    } else {
        w->hide();
    }
    window_->redraw();
}

void CZrSetupFlView::EnableButton(ZrButton b, bool enabled) {
    if (enabled) {
        Button(b)->activate();
        return;
    }
    const bool hadFocus = Fl::focus() == Button(b);
    Button(b)->deactivate();
    // FLTK hands the focus on to the next button (Cancel as a run starts,
    // where a second Enter would stop the run); as on a Windows dialog it
    // stays on the disabled button, where Enter presses nothing.
    if (hadFocus) Fl::focus(Button(b));
}

void CZrSetupFlView::ShowProgress() {
    progress_->show();
}

void CZrSetupFlView::HideProgress() {
    progress_->hide();
}

void CZrSetupFlView::SetProgress(int percent) {
    progress_->value(static_cast<float>(percent));
}

void CZrSetupFlView::FocusButton(ZrButton b) {
    focus_ = static_cast<int>(b);
    window_->DefaultButton(Button(b));
    if (window_->shown() && Usable(Button(b))) Button(b)->take_focus();
}

bool CZrSetupFlView::AskYesNo(const std::string& caption, const std::string& text,
                              const std::string& yes, const std::string& no) {
    return Message(caption, text, {yes, no}, 1) == 0;
}

void CZrSetupFlView::ShowError(const std::string& caption, const std::string& text,
                               const std::string& ok) {
    Message(caption, text, {ok}, 0);
}

int CZrSetupFlView::Message(const std::string& caption, const std::string& text,
                            const std::vector<std::string>& buttons, int defaultButton) {
    constexpr int kMargin = 15, kButtonW = 90, kButtonH = 28, kGap = 10, kTextW = 400;
    fl_font(kFont, FL_NORMAL_SIZE);
    const std::string wrapped = WrapText(text, kTextW);
    const int lines = 1 + static_cast<int>(std::count(wrapped.begin(), wrapped.end(), '\n'));
    const std::string label = LiteralLabel(wrapped);
    const int textH = std::max(lines, 2) * fl_height();
    const int w = kTextW + 2 * kMargin;
    const int h = kMargin + textH + 2 * kMargin + kButtonH;
    Window win(w, h);
    win.label(caption.c_str());
    auto* box = new Fl_Box(kMargin, kMargin, kTextW, textH);
    box->labelfont(kFont);
    box->label(label.c_str());
    box->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_TOP);
    int pressed = -1;
    struct Choice {
        int* pressed;
        int index;
    };
    const int n = static_cast<int>(buttons.size());
    std::vector<Choice> choices;
    for (int i = 0; i < n; ++i) choices.push_back({&pressed, i});
    Fl_Button* def = nullptr;
    int x = w - kMargin - n * kButtonW - (n - 1) * kGap;
    for (int i = 0; i < n; ++i, x += kButtonW + kGap) {
        auto* b = new Fl_Button(x, h - kMargin - kButtonH, kButtonW, kButtonH);
        b->labelfont(kFont);
        b->label(buttons[static_cast<size_t>(i)].c_str());
        b->callback(
            [](Fl_Widget* wgt, void* data) {
                const auto* c = static_cast<const Choice*>(data);
                *c->pressed = c->index;
                wgt->window()->hide();
            },
            &choices[static_cast<size_t>(i)]);
        if (i == defaultButton) def = b;
    }
    win.end();
    win.DefaultButton(def);
    // The close box (and Escape) answer with the default.
    win.callback([](Fl_Widget* wgt, void*) { wgt->hide(); });
    win.set_modal();
    messageOpen_ = true;
    messageStopped_ = false;
    win.show();
    if (def != nullptr) def->take_focus();
    while (win.shown() && !messageStopped_ && Fl::wait() >= 0) {
    }
    win.hide();
    messageOpen_ = false;
    return pressed >= 0 ? pressed : defaultButton;
}

void CZrSetupFlView::Close(int status) {
    exitStatus_ = status;
    closed_ = true;
}

void CZrSetupFlView::Post(std::function<void()> fn) {
    if (dead_.load()) return;
    auto* p = new std::function<void()>(std::move(fn));
    // A full wake-up queue empties as the window's loop runs; no update
    // (least of all the run's result) is dropped.
    while (Fl::awake(&RunPosted, p) != 0) {
        if (dead_.load()) {
            delete p;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace zr::setup
