// The host's user interface on the stand-in Windows layer: windows and fonts
// are its records, message boxes come through its hook.
#ifndef _WIN32

#include <vector>

#include "editor/editor_ui.h"
#include "winapi/standin.h"

namespace velkaro {

namespace {

// The class name of the settings window our host creates; any name the
// plug-in does not use would do.
const char kSettingsClass[] = "VelkaroHostSettings";

class StandinHostUi : public EditorUi {
public:
    StandinHostUi() {
        window_ = CreateWindowExA(0, kSettingsClass, "", 0, 0, 0, 320, 400, nullptr, nullptr, nullptr, nullptr);
    }

    ~StandinHostUi() override {
        while (!captures_.empty()) end_capture();
    }

    HWND settings_window() override { return window_; }

    std::vector<ControlInfo> controls() override {
        std::vector<ControlInfo> out;
        const int n = standin_window_count();
        for (int i = 0; i < n; ++i) {
            const STANDIN_WINDOW *w = standin_window_at(i);
            if (w == nullptr || w->parent != window_) continue;
            ControlInfo c;
            c.handle = w->handle;
            c.class_name = w->class_name;
            c.caption = w->caption;
            c.ex_style = w->ex_style;
            c.style = w->style;
            c.x = w->x;
            c.y = w->y;
            c.width = w->width;
            c.height = w->height;
            c.id = static_cast<int>(reinterpret_cast<uintptr_t>(w->menu));
            c.instance = w->instance;
            c.font = font_of(w->handle);
            out.push_back(std::move(c));
        }
        return out;
    }

    void begin_capture(MessageBoxSink sink) override {
        Capture c;
        c.sink = std::move(sink);
        captures_.push_back(std::move(c));
        // The hook's context is this object; the sink is looked up at each box,
        // so the innermost capture receives.
        captures_.back().before = standin_set_message_box_hook(&StandinHostUi::hook, this);
    }

    void end_capture() override {
        if (captures_.empty()) return;
        const STANDIN_HOOK before = captures_.back().before;
        captures_.pop_back();
        standin_set_message_box_hook(before.hook, before.context);
    }

private:
    struct Capture {
        MessageBoxSink sink;
        STANDIN_HOOK before{nullptr, nullptr};
    };

    static int hook(void *context, const STANDIN_MESSAGE_BOX *box) {
        auto *self = static_cast<StandinHostUi *>(context);
        if (self->captures_.empty() || !self->captures_.back().sink) return IDOK;
        MessageBoxInfo m;
        m.owner = box->owner;
        m.text = box->text;
        m.caption = box->caption;
        m.type = box->type;
        return self->captures_.back().sink(m);
    }

    static FontInfo font_of(HWND control) {
        FontInfo f;
        const int n = standin_message_count();
        HFONT font = nullptr;
        for (int i = 0; i < n; ++i) {
            const STANDIN_MESSAGE *m = standin_message_at(i);
            if (m != nullptr && m->window == control && m->message == WM_SETFONT)
                font = reinterpret_cast<HFONT>(m->wparam);
        }
        const STANDIN_FONT *r = standin_find_font(font);
        if (r == nullptr) return f;
        f.known = true;
        f.face = r->face;
        f.height = r->height;
        f.width = r->width;
        f.escapement = r->escapement;
        f.orientation = r->orientation;
        f.weight = r->weight;
        f.italic = r->italic;
        f.underline = r->underline;
        f.strike_out = r->strike_out;
        f.charset = r->charset;
        f.out_precision = r->out_precision;
        f.clip_precision = r->clip_precision;
        f.quality = r->quality;
        f.pitch_and_family = r->pitch_and_family;
        return f;
    }

    HWND window_ = nullptr;
    std::vector<Capture> captures_;
};

}  // namespace

std::unique_ptr<EditorUi> make_host_ui(void *module_instance) {
    (void)module_instance;  // the stand-in serves every module alike
    return std::make_unique<StandinHostUi>();
}

}  // namespace velkaro

#endif  // !_WIN32
