// The host's user interface on the stand-in Windows layer: windows and fonts
// are its records, message boxes come through its hook.  The stand-in is
// the one the plug-in itself uses: a copy of the plug-in loaded on its own
// has a stand-in of its own, whose records and hook are reached through the
// copy's handle.
#ifndef _WIN32

#include <dlfcn.h>

#include <vector>

#include "editor/editor_ui.h"
#include "winapi/standin.h"

namespace velkaro {

namespace {

// The class name of the settings window our host creates; any name the
// plug-in does not use would do.
const char kSettingsClass[] = "VelkaroHostSettings";

// The stand-in's calls the host makes, of the plug-in's own stand-in.
struct StandinCalls {
    decltype(&CreateWindowExA) create_window = &CreateWindowExA;
    decltype(&standin_window_count) window_count = &standin_window_count;
    decltype(&standin_window_at) window_at = &standin_window_at;
    decltype(&standin_message_count) message_count = &standin_message_count;
    decltype(&standin_message_at) message_at = &standin_message_at;
    decltype(&standin_find_font) find_font = &standin_find_font;
    decltype(&standin_set_message_box_hook) set_hook = &standin_set_message_box_hook;
};

// Looks each call up among the module and the libraries it loaded; a
// module that does not use the stand-in (or a shared one, whose stand-in
// is ours) keeps the one linked here.
template <typename F>
void resolve(void *module, const char *name, F *call) {
    if (module == nullptr) return;
    if (void *p = dlsym(module, name)) *call = reinterpret_cast<F>(p);
}

StandinCalls calls_of(void *module) {
    StandinCalls c;
    resolve(module, "CreateWindowExA", &c.create_window);
    resolve(module, "standin_window_count", &c.window_count);
    resolve(module, "standin_window_at", &c.window_at);
    resolve(module, "standin_message_count", &c.message_count);
    resolve(module, "standin_message_at", &c.message_at);
    resolve(module, "standin_find_font", &c.find_font);
    resolve(module, "standin_set_message_box_hook", &c.set_hook);
    return c;
}

class StandinHostUi : public EditorUi {
public:
    explicit StandinHostUi(const StandinCalls &calls) : calls_(calls) {
        window_ =
            calls_.create_window(0, kSettingsClass, "", 0, 0, 0, 320, 400, nullptr, nullptr, nullptr, nullptr);
    }

    ~StandinHostUi() override {
        while (!captures_.empty()) end_capture();
    }

    HWND settings_window() override { return window_; }

    std::vector<ControlInfo> controls() override {
        std::vector<ControlInfo> out;
        const int n = calls_.window_count();
        for (int i = 0; i < n; ++i) {
            const STANDIN_WINDOW *w = calls_.window_at(i);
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
        captures_.back().before = calls_.set_hook(&StandinHostUi::hook, this);
    }

    void end_capture() override {
        if (captures_.empty()) return;
        const STANDIN_HOOK before = captures_.back().before;
        captures_.pop_back();
        calls_.set_hook(before.hook, before.context);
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

    FontInfo font_of(HWND control) const {
        FontInfo f;
        const int n = calls_.message_count();
        HFONT font = nullptr;
        for (int i = 0; i < n; ++i) {
            const STANDIN_MESSAGE *m = calls_.message_at(i);
            if (m != nullptr && m->window == control && m->message == WM_SETFONT)
                font = reinterpret_cast<HFONT>(m->wparam);
        }
        const STANDIN_FONT *r = calls_.find_font(font);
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

    StandinCalls calls_;
    HWND window_ = nullptr;
    std::vector<Capture> captures_;
};

}  // namespace

std::unique_ptr<EditorUi> make_host_ui(void *module_instance) {
    return std::make_unique<StandinHostUi>(calls_of(module_instance));
}

}  // namespace velkaro

#endif  // !_WIN32
