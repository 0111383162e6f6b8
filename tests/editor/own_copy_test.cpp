// Two hosts side by side, each on its own thread with a copy of the plug-in
// of its own: neither takes the other's colour matrix, dialogs, message
// boxes or loaded side files.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/inputs_fixture.h"
#include "winapi/standin.h"

namespace velkaro::testing {
namespace {

// Runs once inside the first call the plug-in makes to a patched EXFUNC
// entry of a host: the moment between the host's call into the plug-in and
// the plug-in's callbacks that carry no handle.
struct Meanwhile {
    void *editp = nullptr;
    std::function<void()> once;
    BOOL(FILTER_CALL *is_editing)(void *) = nullptr;
    BOOL(FILTER_CALL *get_file_info)(void *, FILE_INFO *) = nullptr;
};
Meanwhile g_meanwhile[2];

Meanwhile &meanwhile_of(void *editp) {
    return g_meanwhile[g_meanwhile[0].editp == editp ? 0 : 1];
}

void run_once(Meanwhile &m) {
    if (!m.once) return;
    auto f = std::move(m.once);
    m.once = nullptr;
    f();
}

BOOL FILTER_CALL is_editing_meanwhile(void *editp) {
    Meanwhile &m = meanwhile_of(editp);
    run_once(m);
    return m.is_editing(editp);
}

BOOL FILTER_CALL file_info_meanwhile(void *editp, FILE_INFO *fi) {
    Meanwhile &m = meanwhile_of(editp);
    run_once(m);
    return m.get_file_info(editp, fi);
}

// A one-way signal between two threads.
class Latch {
public:
    void open() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

class OwnCopyTest : public ::testing::Test {
protected:
    static constexpr int kW = 16;
    static constexpr int kH = 8;
    static constexpr int kFrame = 45;  // the quadrants apart: background shows

    void SetUp() override {
#ifdef __SANITIZE_ADDRESS__
        GTEST_SKIP() << "the address sanitizer's runtime cannot be loaded again in a namespace of its own";
#endif
        standin_reset();
        for (int i = 0; i < 2; ++i) {
            std::string error;
            modules[i] = PluginModule::open(plugin_path(), &error, ModuleLoading::OwnCopy);
            ASSERT_TRUE(modules[i]) << error;
            hosts[i] = std::make_unique<EditorHost>(*modules[i]);
            hosts[i]->open_source(dir.path() + "/clip" + std::to_string(i) + ".avi");
            ASSERT_TRUE(hosts[i]->start());
            hosts[i]->init_window();
        }
        hosts[1]->set_rgb2yc_matrix(YcMatrix::Bt709);
        good_mask = dir.write("good.bmp", mask_bmp(kW, kH, [](int x, int) { return x < kW / 2 ? kLight : kDark; })
                                              .bytes());
        bad_mask = dir.write("bad.bmp", "not a picture");
    }

    void TearDown() override {
        for (Meanwhile &m : g_meanwhile) m = Meanwhile{};
        for (auto &h : hosts) h.reset();
        for (auto &m : modules) m.reset();
    }

    // Host 0 calls into its copy on a thread of its own (`call0`); while
    // it is inside, host 1 makes `call1` on another thread and stays inside
    // until host 0's call is done.  Both patched entries run before the
    // plug-in's callbacks that carry no handle.
    void interleave(bool file_info, const std::function<void()> &call0, const std::function<void()> &call1) {
        Latch inside1, done0;
        std::thread t1;
        for (int i = 0; i < 2; ++i) {
            Meanwhile &m = g_meanwhile[i];
            m.editp = hosts[i].get();
            EXFUNC &ex = hosts[i]->exfunc();
            m.is_editing = ex.is_editing;
            m.get_file_info = ex.get_file_info;
            if (file_info)
                ex.get_file_info = &file_info_meanwhile;
            else
                ex.is_editing = &is_editing_meanwhile;
        }
        g_meanwhile[0].once = [&] {
            t1 = std::thread(call1);
            inside1.wait();
        };
        g_meanwhile[1].once = [&] {
            inside1.open();
            done0.wait();
        };
        std::thread t0([&] {
            call0();
            done0.open();
        });
        t0.join();
        t1.join();
        for (int i = 0; i < 2; ++i) {
            hosts[i]->exfunc().is_editing = g_meanwhile[i].is_editing;
            hosts[i]->exfunc().get_file_info = g_meanwhile[i].get_file_info;
        }
    }

    Frame render(EditorHost &host) {
        Frame f = patterned_frame(kW, kH);
        host.process(f, kFrame);
        return f;
    }

    ScratchDir dir;
    std::unique_ptr<PluginModule> modules[2];
    std::unique_ptr<EditorHost> hosts[2];
    std::string good_mask, bad_mask;
};

TEST_F(OwnCopyTest, EachKeepsItsMatrixWhileTheOtherRendersInBetween) {
    const Frame alone0 = render(*hosts[0]);
    const Frame alone1 = render(*hosts[1]);
    ASSERT_FALSE(same_pixels(alone0, alone1)) << "the background should differ between the matrices";

    Frame by0, by1;
    interleave(false, [&] { by0 = render(*hosts[0]); }, [&] { by1 = render(*hosts[1]); });

    EXPECT_TRUE(same_pixels(by0, alone0));
    EXPECT_TRUE(same_pixels(by1, alone1));
}

TEST_F(OwnCopyTest, EachGetsItsOwnDialogsAndMessageBoxes) {
    int asked[2] = {0, 0};
    hosts[0]->on_load_dialog = [&](const LoadDialogRequest &) {
        ++asked[0];
        return LoadDialogAnswer(bad_mask);
    };
    hosts[1]->on_load_dialog = [&](const LoadDialogRequest &) {
        ++asked[1];
        return LoadDialogAnswer(good_mask);
    };
    const Frame plain1 = render(*hosts[1]);

    ButtonPress press0, press1;
    interleave(true, [&] { press0 = hosts[0]->press_button(kMaskLoad); },
               [&] { press1 = hosts[1]->press_button(kMaskLoad); });

    EXPECT_EQ(asked[0], 1);
    EXPECT_EQ(asked[1], 1);
    EXPECT_EQ(press0.dialogs, 1);
    EXPECT_EQ(press1.dialogs, 1);
    ASSERT_FALSE(press0.requests.empty());
    EXPECT_NE(press0.requests[0].proposed.find("clip0"), std::string::npos);
    // The refusal of host 0's file reached host 0 alone, through its copy's
    // own stand-in.
    EXPECT_EQ(press0.message_boxes.size(), 1u);
    EXPECT_TRUE(press1.message_boxes.empty());
    EXPECT_EQ(standin_message_box_count(), 0);
    // And host 1's mask is loaded in host 1's copy only.
    EXPECT_FALSE(same_pixels(render(*hosts[1]), plain1));
}

TEST_F(OwnCopyTest, AMaskLoadedInOneCopyLeavesTheOtherAlone) {
    const Frame before = render(*hosts[1]);
    hosts[0]->on_load_dialog = [&](const LoadDialogRequest &) { return LoadDialogAnswer(good_mask); };
    const ButtonPress p = hosts[0]->press_button(kMaskLoad);
    ASSERT_TRUE(p.message_boxes.empty());
    EXPECT_TRUE(same_pixels(render(*hosts[1]), before));
}

TEST_F(OwnCopyTest, TheSettingsWindowsControlsAreEachCopysOwn) {
    // Both copies made their buttons in their own host's window.
    const auto c0 = hosts[0]->controls(), c1 = hosts[1]->controls();
    EXPECT_FALSE(c0.empty());
    EXPECT_EQ(c0.size(), c1.size());
}

}  // namespace
}  // namespace velkaro::testing
