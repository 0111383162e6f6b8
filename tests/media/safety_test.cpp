// What `velkaro render` does to the files round it: it never replaces one
// without --overwrite (not even one that appears while it renders), never
// writes over an input, follows links as cp does, leaves no temporary file
// behind however it ends (signals, a full disk), refuses side files and
// inputs that are not regular files, and names the output in its messages.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <thread>

#include "tests/media/media_clip.h"
#include "tests/media/render_fixture.h"
#include "tests/support/bmp.h"

namespace velkaro::testing {
namespace {

namespace fs = std::filesystem;


// Runs the command in a child process inside a scratch folder and judges it by what it leaves
// there: its exit status, the text on standard error, the bytes of the files and any name that
// starts with ".velkaro-". Most tests loop over a table of cases that set the files up, run the
// command and compare. run starts a child and waits for it; a test that has to act in the middle
// of a render calls spawn, then wait_for_temporary, then sends its signals, and ends with
// wait_for, which reaps the child. The children share one stderr.txt, so only one may run at a
// time.
void put(const fs::path &p, const std::string &bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// A 24-bit BMP of w x h pixels, all grey.
std::string bmp(int w, int h) {
    // The tests that use such a picture vary only its size (6x4 for a mask too narrow, 2052x1 for
    // one too wide), so one colour for all pixels will do.
    return mask_bmp(w, h, [](int, int) { return Bgr{128, 128, 128}; }).bytes();
}

// Adds no state to the scratch folder it works in: the helpers keep no record of the children they
// start. A test that calls spawn therefore has to pass the pid to wait_for itself, once, and
// before it starts the next child.
class RenderSafety : public CommandTest {
protected:

    // Starts the command; `before_exec` runs in the child (limits, umask).
    pid_t spawn(const std::vector<std::string> &args, const std::function<void()> &before_exec = nullptr) const {
        // The child opens this with "w", which empties it, so each command starts with a blank
        // file and the messages of the one before are gone.
        const std::string err_file = at("stderr.txt");
        const pid_t pid = fork();
        if (pid == 0) {
            FILE *e = std::freopen(err_file.c_str(), "w", stderr);
            (void)e;
            // Whatever the command prints on standard output is dropped, so the checks on messages
            // see standard error alone.
            FILE *o = std::freopen("/dev/null", "w", stdout);
            (void)o;
            // Comes after the redirections so that a test can override them:
            // AStopSignalEndsAWaitInTheSystem puts a pipe on descriptor 1 here, in place of
            // /dev/null. The umask, resource limits and ignored signals set at this point last
            // through an exec; signal handlers would not.
            if (before_exec) before_exec();
            // The child must not come back from this call: it would return 0 from spawn and go on
            // running the test as a second copy.
            exec_cli(args);
        }
        return pid;
    }

    // Also fails the test on a sanitizer's report in the command (a leak
    // report leaves the exit status of a failed render as it was).
    CommandResult wait_for(pid_t pid) const {
        int status = 0;
        // Blocks with no time limit. Tests in which a stuck command is the failure to be found
        // poll for its end first and send SIGKILL, so that this returns.
        waitpid(pid, &status, 0);
        CommandResult r;
        // Folds both ways of ending into one number, as a shell does: exit(2) gives 2, death by
        // SIGKILL (9) gives 137. A command that catches SIGTERM and exits with 143 looks the same
        // here as one that dies of it.
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Read only once the child is gone, when all it wrote is in the file.
        r.err = file_bytes(at("stderr.txt"));
        // EXPECT and not ASSERT, because an ASSERT leaves with a plain return and so works only in
        // functions that return void.
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        return r;
    }

    // For renders nobody has to watch: when this returns the child has ended and been reaped, and
    // the folder is in its final state.
    CommandResult run(const std::vector<std::string> &args, const std::function<void()> &before_exec = nullptr) const {
        return wait_for(spawn(args, before_exec));
    }

    // Makes a video input and returns its path, even if making it failed; the failure is recorded
    // and the test goes on. The default of 5 frames is what APictureSequenceAppearsWholeOrNotAtAll
    // counts on for its pictures s000.png to s004.png.
    std::string clip(const std::string &name, int frames = 5) const {
        ClipSpec s;
        s.format = "matroska";
        s.video_codec = "ffv1";
        s.frames = frames;
        const std::string path = at(name);
        EXPECT_EQ(make_clip(path, s), "");
        return path;
    }

    // Temporary files of the command anywhere under the scratch folder.
    std::vector<std::string> temporaries() const {
        std::vector<std::string> found;
        // Goes into subfolders too, since the temporary of a linked output lies beside the link's
        // target. rfind with position 0 matches only at the start of a name. An output that has no
        // name yet can't turn up here; wait_for_temporary covers that case.
        for (const auto &e : fs::recursive_directory_iterator(dir_))
            if (e.path().filename().string().rfind(".velkaro-", 0) == 0) found.push_back(e.path().string());
        return found;
    }

    // Waits for the child's temporary to appear (the output being written),
    // named or not.
    std::string wait_for_temporary(pid_t pid) const {
        // Ends when the output shows up or the child ends, whichever is first. The pause is kept
        // to 1 ms so that the test can still act early in the render.
        for (;;) {
            const std::string t = output_being_written(pid, dir_);
            if (!t.empty()) return t;
            int status = 0;
            // The empty string means that the child ended before its output was seen. The child
            // has been reaped by this very call then, so its exit status can't be asked for again;
            // callers that depend on catching the render in progress assert that the result isn't
            // empty.
            if (waitpid(pid, &status, WNOHANG) == pid) return "";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

};

// --- no file replaced without --overwrite -------------------------------------

TEST_F(RenderSafety, AnExistingOutputOfAnyKindIsKeptWithoutOverwrite) {
    const std::string in = clip("in.mkv");
    // make puts the thing in the way at the output's path. An ASSERT that fails inside it leaves
    // only the lambda, and the lstat that follows then stops the test because nothing is there.
    struct Case {
        const char *what;
        const char *name;
        std::function<void(const std::string &)> make;
    };
    // In "a%d.mp4" the %d is no picture number, since a video is one file: the name taken is the
    // literal one, and that is the file to be kept.
    const Case cases[] = {
        {"raw frames", "old.yc48", [](const std::string &p) { put(p, "keep me"); }},
        {"video", "old.mp4", [](const std::string &p) { put(p, "keep me"); }},
        {"y4m", "old.y4m", [](const std::string &p) { put(p, "keep me"); }},
        {"gif", "old.gif", [](const std::string &p) { put(p, "keep me"); }},
        {"one picture", "old.png", [](const std::string &p) { put(p, "keep me"); }},
        {"a single-file kind with %d in its name", "a%d.mp4", [](const std::string &p) { put(p, "keep me"); }},
        {"a dangling link", "dangling.mp4",
         [this](const std::string &p) { ASSERT_EQ(symlink(at("nowhere.mp4").c_str(), p.c_str()), 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = at(c.name);
        c.make(out);
        struct stat before {};
        // lstat and not stat: a dangling link has no target to look at, and the link itself is
        // what must survive.
        ASSERT_EQ(lstat(out.c_str(), &before), 0);
        const CommandResult r = run({"render", in, "-o", out});
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_NE(r.err.find(out), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--overwrite"), std::string::npos) << r.err;
        struct stat after {};
        ASSERT_EQ(lstat(out.c_str(), &after), 0);
        // Equal bytes alone would not rule out that the file was replaced by a copy; the same
        // inode does.
        EXPECT_EQ(after.st_ino, before.st_ino);
        if (S_ISREG(after.st_mode)) { EXPECT_EQ(file_bytes(out), "keep me"); }
        // Writing through the dangling link would have created its target. In the other cases this
        // holds trivially.
        EXPECT_FALSE(fs::exists(at("nowhere.mp4")));
        EXPECT_TRUE(temporaries().empty());
    }
}

TEST_F(RenderSafety, APictureSequenceAppearsWholeOrNotAtAll) {
    const std::string in = clip("in.mkv");
    struct Case {
        const char *what;
        const char *taken;  // a picture there before the render, or null
        int exit_code;
    };
    const Case cases[] = {
        {"a free sequence", nullptr, 0},
        {"the third picture's name taken", "s002.png", 2},
        {"the last picture's name taken", "s004.png", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before left behind: five pictures after a success, the taken one
        // after a refusal. Removing a name that isn't there is no error.
        for (int i = 0; i < 5; ++i) fs::remove(at("s00" + std::to_string(i) + ".png"));
        if (c.taken) put(at(c.taken), "keep me");
        const CommandResult r = run({"render", in, "-o", at("s%03d.png")});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        // With s002.png taken, s000.png and s001.png must be missing as well although their names
        // were free: one clash refuses the whole sequence.
        for (int i = 0; i < 5; ++i) {
            const std::string name = "s00" + std::to_string(i) + ".png";
            // The null test has to come first, since comparing a string with a null pointer is
            // undefined.
            if (c.taken && name == c.taken)
                EXPECT_EQ(file_bytes(at(name)), "keep me");
            else
                EXPECT_EQ(fs::exists(at(name)), c.exit_code == 0) << name;
        }
        EXPECT_TRUE(temporaries().empty());
    }
}

// Freezes the render once its output is being written, creates a file under the output's name and
// lets the render go on. The check made at the start has passed by then, so the clash can only be
// met later, which is why the status is 1 here and not the 2 of a refusal up front.
TEST_F(RenderSafety, AFileThatAppearsWhileRenderingWins) {
    struct Case {
        const char *name;
        bool overwrite;
        int exit_code;
    };
    const Case cases[] = {
        {"late.mp4", false, 1},
        {"late.yc48", false, 1},
        {"late.gif", false, 1},
        {"late%02d.png", false, 1},
        {"late.y4m", true, 0},  // --overwrite: the render replaces it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = at(c.name);
        // With no input named the command renders its test card; 120 frames give the test time to
        // step in before the output is finished.
        std::vector<std::string> args = {"render", "-o", out, "--frames", "120"};
        if (c.overwrite) args.push_back("--overwrite");
        const pid_t pid = spawn(args);
        // Held still while someone else takes the name: for the sequence, one
        // of a picture already staged, so that those before it are put in
        // place and taken away again.
        const bool sequence = std::string(c.name).find('%') != std::string::npos;
        // One output in progress is enough for a single file. A sequence also waits for 20
        // temporaries, so that the eleventh picture, late10.png, is surely among those already
        // rendered when its name is taken.
        ASSERT_NE(wait_for_temporary(pid), "");
        while (sequence && temporaries().size() < 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // SIGSTOP can't be caught or ignored, so the command gets no chance to react to being
        // held.
        kill(pid, SIGSTOP);
        const std::string taken = sequence ? at("late10.png") : out;
        put(taken, "mine");
        kill(pid, SIGCONT);
        const CommandResult r = wait_for(pid);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        if (c.exit_code != 0) {
            EXPECT_EQ(file_bytes(taken), "mine");
            EXPECT_NE(r.err.find("appeared"), std::string::npos) << r.err;
            // The user knows nothing of the temporary, so the message has to speak of the output's
            // own name.
            EXPECT_EQ(r.err.find(".velkaro-"), std::string::npos) << r.err;
            // This name was free, so its absence shows that the pictures put in place before the
            // clash at late10.png were taken away again. For single-file outputs it holds
            // trivially.
            EXPECT_FALSE(fs::exists(at("late00.png")));
        } else {
            EXPECT_NE(file_bytes(taken), "mine");
        }
        EXPECT_TRUE(temporaries().empty());
        fs::remove(taken);
    }
}

// A new file gets 0666 less the umask, so 027 gives 0640. A replaced file keeps the mode it had
// whatever the umask is: 0755 stays 0755 even under 077, although the bytes come from a new
// render.
TEST_F(RenderSafety, PermissionsComeFromTheUmaskOrTheReplacedFile) {
    struct Case {
        const char *what;
        int existing_mode;  // -1: no file before
        mode_t umask_bits;
        int expected;
    };
    const Case cases[] = {
        {"new, umask 022", -1, 022, 0644},
        {"new, umask 027", -1, 027, 0640},
        {"new, umask 0", -1, 0, 0666},
        {"replaced 0600", 0600, 022, 0600},
        {"replaced 0755", 0755, 077, 0755},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = at("mode" + std::to_string(i++) + ".yc48");
        if (c.existing_mode >= 0) {
            put(out, "old");
            // Set explicitly, because the mode that put leaves depends on the umask of the test
            // process.
            ASSERT_EQ(chmod(out.c_str(), static_cast<mode_t>(c.existing_mode)), 0);
        }
        // The umask belongs to a process, so setting it in the child leaves that of the test as it
        // was.
        const mode_t bits = c.umask_bits;
        const CommandResult r = run({"render", "-o", out, "--frames", "2", "--overwrite"}, [bits] { umask(bits); });
        ASSERT_EQ(r.exit_code, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        // The mask drops the file type and keeps the set-user-ID, set-group-ID and sticky bits
        // along with the permissions, so a stray one of those fails the test too.
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(c.expected));
    }
}

// All three names exist, yet none of the commands needs --overwrite: nothing is replaced, the
// bytes go into what is there. Putting a finished temporary in place by a rename would turn the
// FIFO or the link into a plain file.
TEST_F(RenderSafety, OutputsThatAreNotRegularFilesAreWrittenDirectly) {
    // A FIFO read by the test, and links to devices.
    const std::string fifo = at("pipe.y4m");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/null", at("null.y4m").c_str()), 0);
    // /dev/full fails each write with "No space left on device", which gives a full disk without
    // filling one.
    ASSERT_EQ(symlink("/dev/full", at("full.y4m").c_str()), 0);
    struct Case {
        const char *name;
        int exit_code;
        const char *message;
    };
    const Case cases[] = {
        {"pipe.y4m", 0, ""},
        {"null.y4m", 0, ""},
        {"full.y4m", 1, "No space left on device"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Opening a FIFO for writing waits until someone opens it for reading. The test itself is
        // busy waiting for the child in run, so the reading has to happen on a thread of its own.
        std::string got;
        std::thread reader;
        if (std::string(c.name) == "pipe.y4m")
            reader = std::thread([&] { got = file_bytes(fifo); });
        const CommandResult r = run({"render", "-o", at(c.name), "--frames", "3"});
        // got may be looked at only after the join, as the thread writes to it until then. The
        // other cases start no thread, and their reader isn't joinable.
        if (reader.joinable()) reader.join();
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        // The empty message of the successful cases is found in any text, so this checks something
        // only for /dev/full.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (c.exit_code != 0) { EXPECT_NE(r.err.find(at(c.name)), std::string::npos) << r.err; }
        if (std::string(c.name) == "pipe.y4m") { EXPECT_EQ(got.rfind("YUV4MPEG2 ", 0), 0u); }
        EXPECT_TRUE(temporaries().empty());
    }
    struct stat st {};
    ASSERT_EQ(lstat(at("null.y4m").c_str(), &st), 0);
    // The link to the device must still be a link: a regular file here would mean that the name
    // was replaced.
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// --- picture sequences -----------------------------------------------------------

// Every entry of a folder: its name, and its bytes (a link: "-> " where it
// points, a folder: "/").
std::map<std::string, std::string> folder_contents(const fs::path &dir) {
    // A map, so that two snapshots compare with == whatever order the folder lists its entries in.
    std::map<std::string, std::string> all;
    for (const auto &e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // Links are asked about first because is_directory follows them: a link to a folder would
        // otherwise count as a folder, and a dangling one would be read as a file.
        if (e.is_symlink())
            all[name] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            all[name] = "/";
        else
            all[name] = file_bytes(e.path());
    }
    return all;
}

// Sets or clears a file's immutable flag (chattr +i); false where the file
// system or the process's rights don't allow it.
bool set_immutable(const std::string &path, bool on) {
#ifdef __linux__
    // Reading rights are enough for the flag calls below. O_NONBLOCK keeps the open from waiting
    // should the path be a FIFO.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // Changes the one bit and writes the file's other flags back as they were read, since the
        // call sets all of them at once.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
#else
    (void)path;
    (void)on;
    return false;
#endif
}

// An immutable file for the length of a test, made mutable again before
// the scratch folder is removed.
class Immutable {
public:
    // Doesn't throw or fail the test when the flag can't be set; the caller has to ask set() and
    // decide.
    explicit Immutable(std::string path) : path_(std::move(path)), set_(set_immutable(path_, true)) {}
    // An immutable file can't be removed or renamed, so a flag left on would make the removal of
    // the folder fail. It is cleared only if this object set it.
    ~Immutable() {
        if (set_) set_immutable(path_, false);
    }
    bool set() const { return set_; }

private:
    // Has to stay declared before set_: members are initialised in the order of declaration, and
    // set_ is worked out from path_.
    std::string path_;
    bool set_;
};

// Must give the same names as the pattern f%04d.png that the tests pass to the command: picture(7)
// is f0007.png, picture(3999) is f3999.png.
std::string picture(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "f%04d.png", n);
    return name;
}

// Each case gives something the render reads (the clip, the mask or the radius sequence) a second
// name among the output's pictures, by a link. Inside the range of pictures to be written this is
// refused whether or not --overwrite is there; just outside the range it must not matter.
TEST_F(RenderSafety, NoPictureOfASequenceIsAnInputWhereverItsNumberIs) {
    // Ten frames, so that without --frames the range is 0 to 9 and a link at 9 lies on its last
    // picture.
    const std::string in = clip("in.mkv", 10);
    const std::string mask = at("mask.bmp");
    put(mask, bmp(96, 64));
    const std::string seq = at("seq.csv");
    put(seq, "0,1000\n");
    const std::string in_bytes = file_bytes(in), mask_bytes = file_bytes(mask), seq_bytes = file_bytes(seq);
    const fs::path out = dir_ / "out";
    struct Case {
        const char *what;
        std::vector<std::string> extra;              // more arguments
        std::map<int, std::string> made;             // picture number: "old" (a file), or where a link points
        int exit_code;                               // with --overwrite; without it the same, as "exists already"
    };
    // Picture numbers follow the input's frames: --from 4 with --frames 6 writes 4 to 9, so the
    // link at 9 counts, while --from 3 with --frames 2 writes 3 and 4 and leaves 2 alone. In the
    // case of a link to a link, f0002.png leads to f0099.png and from there to seq.csv; 99 is
    // outside the range, so only following both steps from 2 finds the input.
    const Case cases[] = {
        {"a link to the input at 7", {"--frames", "10"}, {{7, "../in.mkv"}}, 2},
        {"a link to the input after a gap", {"--frames", "10"}, {{0, "old"}, {9, "../in.mkv"}}, 2},
        {"a run that starts at 5", {"--frames", "10"}, {{5, "old"}, {6, "old"}, {8, "../in.mkv"}}, 2},
        {"the range from --from", {"--from", "4", "--frames", "6"}, {{9, "../in.mkv"}}, 2},
        {"the range from the input's length", {}, {{9, "../in.mkv"}}, 2},
        {"the mask", {"--frames", "10", "--mask", "{mask}"}, {{3, "../mask.bmp"}}, 2},
        {"the sequence, by a link to a link", {"--frames", "10", "--seq", "{seq}"}, {{2, "f0099.png"}, {99, "../seq.csv"}}, 2},
        {"a link past the range", {"--frames", "10"}, {{10, "../in.mkv"}}, 0},
        {"a link before the range", {"--from", "3", "--frames", "2"}, {{2, "../in.mkv"}}, 0},
    };
    for (const Case &c : cases) {
        for (bool overwrite : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (overwrite ? " --overwrite" : ""));
            // remove_all deletes links and not what they point to, so the inputs outlive this.
            fs::remove_all(out);
            fs::create_directories(out);
            for (const auto &[n, what] : c.made) {
                const std::string name = (out / picture(n)).string();
                if (what == "old")
                    put(name, "old");
                else
                    ASSERT_EQ(symlink(what.c_str(), name.c_str()), 0);
            }
            const auto before = folder_contents(out);
            std::vector<std::string> args = {"render", in, "-o", (out / "f%04d.png").string()};
            for (const std::string &a : c.extra) args.push_back(a == "{mask}" ? mask : a == "{seq}" ? seq : a);
            if (overwrite) args.push_back("--overwrite");
            const CommandResult r = run(args);
            EXPECT_EQ(file_bytes(in), in_bytes);
            EXPECT_EQ(file_bytes(mask), mask_bytes);
            EXPECT_EQ(file_bytes(seq), seq_bytes);
            EXPECT_TRUE(temporaries().empty());
            if (c.exit_code == 0 && overwrite) {
                EXPECT_EQ(r.exit_code, 0) << r.err;
                // The link lies outside the range and must still be there after a successful
                // render. Both cases that come here made a single entry, so begin() is that link.
                EXPECT_TRUE(fs::is_symlink(out / picture(c.made.begin()->first)));
                continue;
            }
            if (c.exit_code == 0) continue;  // without --overwrite: only that nothing read was touched
            EXPECT_EQ(r.exit_code, 2) << r.err;
            // Without --overwrite the name is simply taken, and that is the complaint. With it the
            // name could be replaced, and what remains to object to is that it leads to an input.
            EXPECT_NE(r.err.find(overwrite ? "is the input" : "exists already"), std::string::npos) << r.err;
            EXPECT_EQ(folder_contents(out), before) << "refused before anything was written";
        }
    }
}

// The range to be searched for existing pictures comes from the arguments where they give it and
// otherwise from the length of the input. A stream has no known length, so there an existing
// picture at any later number is refused.
TEST_F(RenderSafety, WithoutOverwriteAnExistingPictureAnywhereInTheRangeIsRefusedBeforeRendering) {
    const std::string in = clip("in.mkv", 10);
    const std::string y4m = at("in.y4m");
    ASSERT_EQ(run({"render", in, "-o", y4m, "--quiet"}).exit_code, 0);
    const fs::path out = dir_ / "out";
    struct Case {
        const char *what;
        std::vector<std::string> range;
        int existing;
        bool from_stdin;  // a stream: its length is not known
        int exit_code;
    };
    // --from 2 with --frames 5 covers 2 to 6, so 6 is its last picture; ten frames from 0 end at
    // 9, so 10 may exist. --frames 4000 puts 3999 in the range although the clip has only ten
    // frames.
    const Case cases[] = {
        {"the ninth of ten", {"--frames", "10"}, 8, false, 2},
        {"after a gap, from 2", {"--from", "2", "--frames", "5"}, 6, false, 2},
        {"far into the range", {"--frames", "4000"}, 3999, false, 2},
        {"anywhere on, in a stream", {}, 500, true, 2},
        {"one past the range", {"--frames", "10"}, 10, false, 0},
        {"past the input's length", {}, 10, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out);
        fs::create_directories(out);
        const std::string existing = (out / picture(c.existing)).string();
        put(existing, "keep me");
        // With this flag a rendered frame leaves a "frame" key on standard error. That is how the
        // check further down tells a refusal before rendering from one after it.
        std::vector<std::string> args = {"render", c.from_stdin ? "-" : in, "-o", (out / "f%04d.png").string(),
                                         "--progress-json"};
        args.insert(args.end(), c.range.begin(), c.range.end());
        // Runs in the child, where descriptor 0 becomes the y4m file. The command is given only
        // "-" as its input and so gets no name or length for it.
        const CommandResult r = run(args, [&] {
            if (!c.from_stdin) return;
            const int fd = open(y4m.c_str(), O_RDONLY);
            dup2(fd, 0);
        });
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(file_bytes(existing), "keep me");
        EXPECT_TRUE(temporaries().empty());
        if (c.exit_code == 0) continue;
        // The message has to name the very picture that is in the way and not just the pattern,
        // which would be of little help in a range of 4000.
        EXPECT_NE(r.err.find(existing + " (of "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("exists already (--overwrite replaces it)"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("\"frame\""), std::string::npos) << "refused after frames were rendered: " << r.err;
        EXPECT_EQ(folder_contents(out).size(), 1u);
    }
}

// The same clash as in the tests before, but met in the middle of a render. The user must be told
// that the name was free at the start, so "exists already" would be the wrong words, and the
// status is 1 and not 2.
TEST_F(RenderSafety, APictureNameTakenWhileRenderingIsNamedAsSuch) {
    // The test card's pictures, slow enough to stop the command after its
    // first picture and before its 110th.
    const std::string seq = at("seq.csv");
    put(seq, "0,1000\n");
    const std::string seq_bytes = file_bytes(seq);
    struct Case {
        const char *what;
        bool overwrite;
        bool link_to_seq;  // else a file of someone else's
        const char *says;
    };
    const Case cases[] = {
        {"a file, no --overwrite", false, false, "appeared while the render was running"},
        {"a link to the radius sequence, --overwrite", true, true, "became the input"},
        {"a link to the radius sequence, no --overwrite", false, true, "became the input"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path out = dir_ / "late";
        fs::remove_all(out);
        fs::create_directories(out);
        std::vector<std::string> args = {"render", "-o", (out / "f%04d.png").string(), "--frames", "120", "--seq", seq};
        if (c.overwrite) args.push_back("--overwrite");
        const pid_t pid = spawn(args);
        ASSERT_NE(wait_for_temporary(pid), "");
        kill(pid, SIGSTOP);
        // Counted while the command is stopped, so the number can't change before the name is
        // taken. It tells afterwards whether the stop came in time.
        const size_t staged = temporaries().size();
        const std::string taken = (out / picture(110)).string();
        // A link's relative target counts from the folder the link is in: from late/, this is the
        // seq.csv in the scratch folder.
        if (c.link_to_seq)
            ASSERT_EQ(symlink("../seq.csv", taken.c_str()), 0);
        else
            put(taken, "mine");
        kill(pid, SIGCONT);
        const CommandResult r = wait_for(pid);
        // Decided only after wait_for, since GTEST_SKIP returns from the test and would otherwise
        // leave the child running.
        if (staged >= 110) GTEST_SKIP() << "the machine rendered 110 pictures before the test could stop it";
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find(taken), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("exists already"), std::string::npos) << r.err;
        EXPECT_EQ(file_bytes(seq), seq_bytes);
        // The pictures rendered before the clash must be gone too, so one entry is all that may be
        // left.
        EXPECT_EQ(folder_contents(out).size(), 1u) << "only the file that appeared";
        EXPECT_TRUE(temporaries().empty());
    }
}

// An immutable file can't be renamed over, not even by its owner, so the replacement fails at a
// picture the test picks, with those before it already in place. The command must then undo them:
// old pictures come back, and new ones that had no predecessor disappear.
TEST_F(RenderSafety, AnOverwriteThatCannotFinishPutsEveryOldPictureBack) {
    {
        const std::string probe = at("probe");
        put(probe, "");
        // Tries the flag on a file of its own. The block ends the object's life, which makes the
        // probe mutable again before the test proper starts.
        const Immutable i(probe);
        if (!i.set()) GTEST_SKIP() << "files can't be made immutable here (chattr +i needs CAP_LINUX_IMMUTABLE and ext4 or alike)";
    }
    const std::string in = clip("in.mkv", 10);
    fs::create_directories(at("elsewhere"));
    const fs::path out = dir_ / "out";
    struct Case {
        const char *what;
        std::vector<int> old;   // pictures there before, "old N"
        int link;               // a picture that is a link to elsewhere/x.png, or -1
        int immutable;          // the picture that can't be replaced, or -1
    };
    // With 5, 7 and 9 there and 7 immutable, the pictures 0 to 4 and 6 are new and must vanish,
    // while 5 must read "old 5" again. With a link at 2 and 4 immutable, the file behind the link
    // has to get its old bytes back and the link has to stay.
    const Case cases[] = {
        {"all ten there, the sixth immutable", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, -1, 5},
        {"new pictures before the immutable one", {5, 7, 9}, -1, 7},
        {"the first immutable", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, -1, 0},
        {"the last immutable", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, -1, 9},
        {"a link before the immutable one", {0, 1, 3, 4}, 2, 4},
        {"none immutable: the whole new sequence", {0, 1, 3, 4, 5, 6, 7, 8, 9}, 2, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out);
        fs::create_directories(out);
        put(at("elsewhere/x.png"), "old x");
        for (int n : c.old) put(out / picture(n), "old " + std::to_string(n));
        if (c.link >= 0) {
            ASSERT_EQ(symlink(at("elsewhere/x.png").c_str(), (out / picture(c.link)).c_str()), 0);
        }
        const auto before = folder_contents(out);
        // A pointer because one case has no immutable picture. It is destroyed at the end of each
        // round, also when an ASSERT returns early, so remove_all can empty the folder for the
        // next case.
        const std::unique_ptr<Immutable> lock =
            c.immutable >= 0 ? std::make_unique<Immutable>((out / picture(c.immutable)).string()) : nullptr;
        if (lock) {
            ASSERT_TRUE(lock->set());
        }
        const CommandResult r = run({"render", in, "-o", (out / "f%04d.png").string(), "--frames", "10", "--overwrite"});
        EXPECT_TRUE(temporaries().empty());
        if (c.immutable < 0) {
            ASSERT_EQ(r.exit_code, 0) << r.err;
            // A PNG file has these letters as its second to fourth bytes, so this tells a new
            // picture from the text "old N".
            for (int n = 0; n < 10; ++n) EXPECT_EQ(file_bytes(out / picture(n)).substr(1, 3), "PNG") << n;
            EXPECT_TRUE(fs::is_symlink(out / picture(c.link)));
            // The new picture went through the link into the file it points to, and the link was
            // kept.
            EXPECT_EQ(file_bytes(at("elsewhere/x.png")).substr(1, 3), "PNG");
            continue;
        }
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find("cannot replace " + (out / picture(c.immutable)).string()), std::string::npos) << r.err;
        EXPECT_EQ(folder_contents(out), before) << "the folder as it was before the render";
        EXPECT_EQ(file_bytes(at("elsewhere/x.png")), "old x");
    }
}

// --- no input is an output ------------------------------------------------------

TEST_F(RenderSafety, NoInputIsEverAnOutputHoweverItIsNamed) {
    const std::string in = clip("in.mkv");
    const std::string raw = at("in.yc48");
    // Two frames of raw video: 96 x 64 pixels at 6 bytes each make 36,864 bytes a frame and 73,728
    // in all. The command can't read the size from such a file, hence --size in its case.
    put(raw, std::string(96 * 64 * 6 * 2, '\x10'));
    const std::string mask = at("mask.bmp");
    put(mask, bmp(96, 64));
    const std::string seq = at("seq.csv");
    put(seq, "0,1000\n");
    fs::create_directories(at("sub"));
    // Nothing in the name of a hard link gives it away: only the file's identity shows that it is
    // the input. The mask and the sequence get second names that end in .yc48, so that they can be
    // passed as outputs.
    ASSERT_EQ(link(in.c_str(), at("hard.mkv").c_str()), 0);
    ASSERT_EQ(symlink(in.c_str(), at("soft.mkv").c_str()), 0);
    ASSERT_EQ(link(mask.c_str(), at("mask.yc48").c_str()), 0);
    ASSERT_EQ(link(seq.c_str(), at("seq.yc48").c_str()), 0);
    ASSERT_EQ(symlink(raw.c_str(), at("raw-link.yc48").c_str()), 0);
    const std::string in_bytes = file_bytes(in), raw_bytes = file_bytes(raw), mask_bytes = file_bytes(mask), seq_bytes = file_bytes(seq);

    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::function<void()> before_exec = nullptr;
    };
    const std::string rel = fs::relative(in, fs::current_path()).string();
    // Captures the path by value, because the argument may be a temporary string and the function
    // runs much later, in the child. There the file becomes standard input.
    auto stdin_from = [](const std::string &file) {
        return [file] {
            const int fd = open(file.c_str(), O_RDONLY);
            if (fd >= 0) dup2(fd, 0);
        };
    };
    // No two of these pairs can be told apart from harmless ones by comparing the text alone, save
    // the first. For standard input there is no name at all to compare, just an open descriptor.
    const Case cases[] = {
        {"the same name", {"render", in, "-o", in}},
        {"a ./ name", {"render", in, "-o", (dir_ / "." / "in.mkv").string()}},
        {"through a folder and back", {"render", in, "-o", (dir_ / "sub" / ".." / "in.mkv").string()}},
        {"a relative name", {"render", in, "-o", rel}},
        {"a hard link", {"render", in, "-o", at("hard.mkv")}},
        {"a symbolic link", {"render", in, "-o", at("soft.mkv")}},
        {"the input given by its link", {"render", at("soft.mkv"), "-o", in}},
        {"raw frames through a link", {"render", raw, "-o", at("raw-link.yc48"), "--size", "96x64"}},
        {"the mask", {"render", in, "-o", at("mask.yc48"), "--mask", mask}},
        {"the sequence", {"render", in, "-o", at("seq.yc48"), "--seq", seq}},
        {"standard input", {"render", "-", "-o", in}, stdin_from(in)},
        {"standard input through a link", {"render", "-", "-o", at("hard.mkv")}, stdin_from(at("soft.mkv"))},
    };
    for (const Case &c : cases) {
        for (bool overwrite : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (overwrite ? " --overwrite" : ""));
            std::vector<std::string> args = c.args;
            if (overwrite) args.push_back("--overwrite");
            const CommandResult r = run(args, c.before_exec);
            EXPECT_EQ(r.exit_code, 2) << r.err;
            // The same words with and without --overwrite: although the name exists in each case,
            // being the input is the reason given, and adding the flag would not help.
            EXPECT_NE(r.err.find("is the input"), std::string::npos) << r.err;
            EXPECT_EQ(file_bytes(in), in_bytes);
            EXPECT_EQ(file_bytes(raw), raw_bytes);
            EXPECT_EQ(file_bytes(mask), mask_bytes);
            EXPECT_EQ(file_bytes(seq), seq_bytes);
            EXPECT_TRUE(temporaries().empty());
        }
    }
}

// --- links ----------------------------------------------------------------------

TEST_F(RenderSafety, OverwriteWritesThroughLinksAndKeepsThem) {
    // A dangling link counts as a taken name: without --overwrite it is refused and its target
    // isn't created. With the flag, the target is created where the link points.
    fs::create_directories(at("elsewhere"));
    struct Case {
        const char *what;
        bool target_exists;
        bool overwrite;
        int exit_code;
    };
    const Case cases[] = {
        {"a link to a file, --overwrite", true, true, 0},
        {"a dangling link, --overwrite", false, true, 0},
        {"a link to a file", true, false, 2},
        {"a dangling link", false, false, 2},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // i goes up only in the next line, so a link and its target carry the same number: l0.yc48
        // points to t0.yc48.
        const std::string target = at("elsewhere/t" + std::to_string(i) + ".yc48");
        const std::string link_name = at("l" + std::to_string(i++) + ".yc48");
        if (c.target_exists) put(target, "old");
        ASSERT_EQ(symlink(target.c_str(), link_name.c_str()), 0);
        std::vector<std::string> args = {"render", "-o", link_name, "--frames", "1"};
        if (c.overwrite) args.push_back("--overwrite");
        const CommandResult r = run(args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        struct stat st {};
        ASSERT_EQ(lstat(link_name.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
        if (c.exit_code == 0) {
            // One frame of the test card, 640 x 480 pixels at 6 bytes each: 1,843,200 bytes. The
            // size also shows that the bytes arrived at the target.
            EXPECT_EQ(fs::file_size(target), 640u * 480u * 6u);
        } else {
            EXPECT_EQ(fs::exists(target), c.target_exists);
            if (c.target_exists) { EXPECT_EQ(file_bytes(target), "old"); }
        }
        EXPECT_TRUE(temporaries().empty());
    }
}

// A rename can't cross from one file system to another, and a link may well point to another one.
// The unfinished output therefore has to lie in the folder of the target and not in that of the
// link.
TEST_F(RenderSafety, TheTemporaryOfALinkedOutputSitsBesideItsTarget) {
    fs::create_directories(at("target-dir"));
    const std::string target = at("target-dir/real.y4m"), link_name = at("link.y4m");
    put(target, "old");
    ASSERT_EQ(symlink(target.c_str(), link_name.c_str()), 0);
    const pid_t pid = spawn({"render", "-o", link_name, "--frames", "30", "--overwrite"});
    const std::string temp = wait_for_temporary(pid);
    // Waits for the child before any ASSERT, so that a failed check doesn't leave it running.
    const CommandResult r = wait_for(pid);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_NE(temp, "");
    EXPECT_EQ(fs::path(temp).parent_path(), fs::path(at("target-dir")));
    EXPECT_TRUE(fs::is_symlink(link_name));
    EXPECT_EQ(file_bytes(target).rfind("YUV4MPEG2 ", 0), 0u);
}

// The finished render takes over the name with a new file instead of being written into the old
// one. Had it been written in place, the second hard link would show the new bytes, as both names
// share one file.
TEST_F(RenderSafety, OverwriteGivesTheNameANewFileAndHardLinksKeepTheOld) {
    const std::string out = at("shared.yc48"), other = at("other-name.yc48");
    put(out, "old");
    ASSERT_EQ(link(out.c_str(), other.c_str()), 0);
    const CommandResult r = run({"render", "-o", out, "--frames", "1", "--overwrite"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(fs::file_size(out), 640u * 480u * 6u);
    EXPECT_EQ(file_bytes(other), "old");
}

// --- temporary names ------------------------------------------------------------

TEST_F(RenderSafety, AnyValidNameWorksAndTheTemporaryIsShort) {
    struct Case {
        size_t length;  // of the output's own name, in bytes
        const char *ext;
    };
    // 255 bytes is the longest name that common Linux file systems take. A temporary named by
    // adding something to the output's name would be too long there, and at 250 an addition of six
    // bytes would already be too much.
    const Case cases[] = {{8, ".yc48"}, {250, ".yc48"}, {255, ".y4m"}, {255, ".gif"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        // The extension is part of the length: 255 with ".y4m" leaves a stem of 251 letters.
        const std::string stem(c.length - std::strlen(c.ext), 'n');
        const std::string out = at(stem + c.ext);
        const pid_t pid = spawn({"render", "-o", out, "--frames", "20"});
        const std::string temp = wait_for_temporary(pid);
        const CommandResult r = wait_for(pid);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(fs::exists(out));
        // ".velkaro-" six characters ".tmp", beside the output (where the
        // temporary has a name at all).
        if (!temp.empty() && fs::path(temp).filename().string().rfind(".velkaro-", 0) == 0) {
            const std::string base = fs::path(temp).filename().string();
            // 9 characters for ".velkaro-", 6 that vary and 4 for ".tmp" make 19, however long the
            // output's own name is.
            EXPECT_EQ(base.size(), 19u) << base;
            EXPECT_EQ(base.substr(base.size() - 4), ".tmp");
            EXPECT_EQ(fs::path(temp).parent_path(), dir_);
        }
        EXPECT_TRUE(temporaries().empty());
        fs::remove(out);
    }
}

// --- signals --------------------------------------------------------------------

TEST_F(RenderSafety, StopSignalsLeaveNoTemporaryHoweverCloseTogether) {
    struct Case {
        int first, second;
        int gap_ms;  // before the second; -1: none; -2: both sent while the command is stopped
        int tries;
    };
    // The status has to name the first signal: SIGINT then SIGTERM gives 130, not 143. The pairs a
    // few milliseconds apart aim at the second signal landing while the first is being handled; as
    // that is a matter of luck, they are tried more often.
    const Case cases[] = {
        {SIGINT, 0, -1, 2},
        {SIGTERM, 0, -1, 2},
        {SIGHUP, 0, -1, 2},  // the terminal closed
        {SIGHUP, SIGINT, 3, 2},
        {SIGTERM, SIGTERM, 5, 8},
        {SIGTERM, SIGTERM, 10, 8},
        {SIGINT, SIGINT, 0, 8},
        {SIGINT, SIGTERM, 7, 4},
        // Pending together, as when the command is off the CPU while both
        // come: the first still names the status.
        {SIGINT, SIGTERM, -2, 4},
    };
    for (const Case &c : cases) {
        for (int t = 0; t < c.tries; ++t) {
            SCOPED_TRACE(std::to_string(c.first) + "/" + std::to_string(c.second) + " " + std::to_string(c.gap_ms) +
                         " ms, try " + std::to_string(t));
            const std::string out = at("stopped.mp4");
            const pid_t pid = spawn({"render", "-o", out});
            ASSERT_NE(wait_for_temporary(pid), "");
            // A stopped process handles no signals but SIGKILL and SIGCONT, so both stay pending
            // until it is continued and then arrive together.
            if (c.gap_ms == -2) kill(pid, SIGSTOP);
            kill(pid, c.first);
            if (c.gap_ms == -2) {
                kill(pid, c.second);
                kill(pid, SIGCONT);
            } else if (c.second != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.gap_ms));
                // The child may have ended by now, but it hasn't been reaped, so its pid can't
                // belong to another process and the signal goes nowhere else.
                kill(pid, c.second);
            }
            const CommandResult r = wait_for(pid);
            EXPECT_EQ(r.exit_code, 128 + c.first) << r.err;
            EXPECT_FALSE(fs::exists(out));
            EXPECT_TRUE(temporaries().empty());
        }
    }
    // Under nohup, SIGHUP stays ignored and the render goes on.
    const std::string out = at("kept.mp4");
    // An ignored signal stays ignored through an exec, which is how nohup works. The command must
    // respect that and not install its own handler over it.
    const pid_t pid = spawn({"render", "-o", out}, [] { signal(SIGHUP, SIG_IGN); });
    ASSERT_NE(wait_for_temporary(pid), "");
    kill(pid, SIGHUP);
    const CommandResult r = wait_for(pid);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(out));
}

TEST_F(RenderSafety, AKilledRenderLeavesNothingBehind) {
    // SIGKILL (as the kernel's out-of-memory killer sends) gives the command
    // no chance to clean up: its output must have had no name yet.
    {
        // Tries out whether the scratch folder's file system can make a file without a name. Such
        // a file is gone as soon as its last descriptor is closed, which is also what clears up
        // after a killed render.
        const int fd = open(dir_.c_str(), O_TMPFILE | O_WRONLY, 0600);
        if (fd < 0) GTEST_SKIP() << "this file system has no files without a name: a named temporary stays behind";
        close(fd);
    }
    struct Case {
        const char *name;
        bool old;  // an old file there, replaced with --overwrite
    };
    const Case cases[] = {{"killed.mkv", false}, {"killed.y4m", false}, {"killed.yc48", false},
                          {"killed.gif", false}, {"killed.mp4", true},   {"killed.webm", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = at(c.name);
        if (c.old) put(out, "old");
        std::vector<std::string> args = {"render", "-o", out};
        if (c.old) args.push_back("--overwrite");
        const pid_t pid = spawn(args);
        const std::string writing = wait_for_temporary(pid);
        // An empty result would mean that the child was already reaped, and the kill below would
        // then aim at a pid that is no longer ours.
        ASSERT_NE(writing, "") << "the render ended before it could be killed";
        kill(pid, SIGKILL);
        const CommandResult r = wait_for(pid);
        EXPECT_EQ(r.exit_code, 128 + SIGKILL);
        // stderr.txt comes from spawn and not from the command, so it is left out of the
        // comparison.
        auto left = folder_contents(dir_);
        left.erase("stderr.txt");
        // An old file must still hold its old bytes: it is replaced only when the render is
        // complete. Where there was none, the folder must be empty, which a leftover temporary
        // would break just as an unfinished output would.
        const std::map<std::string, std::string> expected =
            c.old ? std::map<std::string, std::string>{{c.name, "old"}} : std::map<std::string, std::string>{};
        EXPECT_EQ(left, expected) << "left behind: " << (left.empty() ? "" : left.begin()->first);
        // The next case compares the whole folder, so the old file of this one has to go.
        fs::remove(out);
    }
}

// A GIF of a few bytes that declares a screen of w x h: each of its
// one-pixel frames decodes to the whole screen.
std::string declared_huge_gif(int w, int h, int frames) {
    std::string g = "GIF89a";
    // GIF stores the width and the height in two bytes each, the low one first: 16000 is 0x3E80
    // and becomes 0x80, 0x3E. Neither may be above 65535.
    g += static_cast<char>(w & 0xff);
    g += static_cast<char>(w >> 8);
    g += static_cast<char>(h & 0xff);
    g += static_cast<char>(h >> 8);
    // The length is given because the literal holds zero bytes, at the first of which a plain
    // conversion would stop.
    g += std::string("\xF0\x00\x00", 3);           // a global table of two colours
    g += std::string("\x00\x00\x00\xff\xff\xff", 6);
    // Each round adds 8 + 10 + 5 = 23 bytes. With 19 before the frames and 1 after them, 50 frames
    // come to 1170 bytes, under the 2000 that the memory test asserts.
    for (int i = 0; i < frames; ++i) {
        g += std::string("\x21\xF9\x04\x00\x04\x00\x00\x00", 8);  // 40 ms
        g += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
        g += std::string("\x02\x02\x44\x01\x00", 5);              // one pixel
    }
    return g + "\x3B";
}

// The address and thread sanitizers reserve terabytes of address space at
// start: no address-space limit can be tried under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELKARO_RESERVES_ADDRESS_SPACE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// __has_feature is asked in an #if of its own: a preprocessor that doesn't know it can't parse the
// call, even behind a defined() that is false.
#define VELKARO_RESERVES_ADDRESS_SPACE 1
#endif
#endif

// The GIF is tiny on disk but declares 256 million pixels a frame, so the size of the file gives
// no hint of the memory needed. The command has to work the need out from the declared size and
// refuse before it creates the output. The test card runs under the same limit and succeeds, which
// shows that the limit alone isn't what stops the others.
TEST_F(RenderSafety, ARenderThatCannotFitInItsMemoryIsRefusedBeforeAnythingIsWritten) {
#ifdef VELKARO_RESERVES_ADDRESS_SPACE
    GTEST_SKIP() << "the sanitizer reserves far more address space than any limit here";
#endif
    const std::string gif = at("huge.gif");
    put(gif, declared_huge_gif(16000, 16000, 50));
    ASSERT_LT(fs::file_size(gif), 2000u);
    struct Case {
        const char *what;
        std::vector<std::string> args;
        int exit_code;
    };
    const Case cases[] = {
        {"a gif declared 16000x16000, --fit into .mkv", {"render", gif, "-o", at("out.mkv"), "--fit"}, 2},
        {"the same with one thread", {"render", gif, "-o", at("out.mkv"), "--fit", "--threads", "1"}, 2},
        {"the test card", {"render", "-o", at("out.mkv"), "--frames", "30", "--threads", "2"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(at("out.mkv"));
        // 3 GB of address space: a fraction of the machine, plenty for a
        // render of the test card.
        const CommandResult r = run(c.args, [] {
            // Set in the child, so the test process keeps its own address space. This is the limit
            // that a shell sets with ulimit -v, which is why the message must mention that
            // command.
            rlimit lim{};
            lim.rlim_cur = lim.rlim_max = 3ULL * 1024 * 1024 * 1024;
            setrlimit(RLIMIT_AS, &lim);
        });
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_TRUE(temporaries().empty());
        if (c.exit_code == 0) continue;
        EXPECT_NE(r.err.find("the render needs about "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("ulimit -v"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("a smaller frame size"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_FALSE(fs::exists(at("out.mkv")));
    }
}

// The system calls a thread can wait in for a pipe or FIFO's other end.
enum class Call { Open, Read, Write };

// Whether a thread of the process waits in that call.
bool waits_in(pid_t pid, Call call) {
#if defined(__x86_64__)
    // The rows follow the order of Call: Open, Read, Write. Opening has two numbers, for open and
    // openat; a row with a single call repeats its number so that the comparison below needs no
    // special case.
    const long numbers[3][2] = {{2, 257}, {0, 0}, {1, 1}};
#elif defined(__i386__)
    const long numbers[3][2] = {{5, 295}, {3, 3}, {4, 4}};
#elif defined(__aarch64__)
    const long numbers[3][2] = {{56, 56}, {63, 63}, {64, 64}};
#else
    // Lets the function compile on other machines, where the one test that calls it skips itself.
    const long numbers[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
#endif
    const long *calls = numbers[static_cast<int>(call)];
    // The kernel names the wait for a FIFO's other end; where it hides the
    // name, a thread that stays in the call counts.  A busy machine can hold
    // a thread in the open of a library at start-up for a while too.
    std::error_code ec;
    // With an error code, a process whose folder can't be opened gives an empty loop and the
    // answer false instead of an exception.
    for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "syscall");
        long number = -1;
        // The file begins with the call's number only while the thread is in a call; for a thread
        // on the CPU it holds a word, the read fails and the thread is passed over.
        if (!(in >> number) || (number != calls[0] && number != calls[1])) continue;
        std::ifstream w(task.path() / "wchan");
        std::string wchan;
        w >> wchan;
        // An empty name or "0" is what a kernel that hides the name gives. It counts as waiting,
        // so one look can be wrong, and the caller asks for several in a row.
        if (wchan.empty() || wchan == "0" || wchan.find("partner") != std::string::npos ||
            wchan.find("fifo") != std::string::npos || wchan.find("pipe") != std::string::npos)
            return true;
    }
    return false;
}

TEST_F(RenderSafety, AStopSignalEndsAWaitInTheSystem) {
#if !defined(__x86_64__) && !defined(__i386__) && !defined(__aarch64__)
    GTEST_SKIP() << "no system call numbers for this machine";
#endif
    // Each waits on an idle other end: an output FIFO without a reader (the
    // open waits, on the command's own thread), standard input that stops
    // coming mid-stream (the reader's read waits), standard output that
    // nobody reads (the writer's or the encoder's write waits).
    enum class Idle { FifoOutput, Input, Output };
    struct Case {
        const char *name;  // of the FIFO, or --format for standard output
        Idle idle;
        Call call;
        int sig;
    };
    const Case cases[] = {
        {"wait.y4m", Idle::FifoOutput, Call::Open, SIGTERM},
        {"wait.yc48", Idle::FifoOutput, Call::Open, SIGINT},
        {"wait.mkv", Idle::FifoOutput, Call::Open, SIGINT},
        {"in.y4m", Idle::Input, Call::Read, SIGTERM},
        {"y4m", Idle::Output, Call::Write, SIGTERM},
        {"nut", Idle::Output, Call::Write, SIGINT},
        {"yc48", Idle::Output, Call::Write, SIGTERM},
    };
    // The children inherit this too, so a command that writes to a closed pipe gets an error back
    // instead of being killed.
    signal(SIGPIPE, SIG_IGN);  // a command that ends early fails the test, not this process
    // A few frames of y4m to start standard input with.
    const std::string y4m = at("source.y4m");
    ASSERT_EQ(run({"render", "-o", y4m, "--frames", "12", "--quiet"}).exit_code, 0);
    // Half the bytes of a 12-frame file: enough for the command to start rendering, with the rest
    // held back so that its next read finds nothing.
    const std::string some_frames = file_bytes(y4m).substr(0, fs::file_size(y4m) / 2);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2] = {-1, -1};
        std::vector<std::string> args = {"render"};
        std::function<void()> before_exec;
        if (c.idle == Idle::FifoOutput) {
            const std::string fifo = at(c.name);
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            args.insert(args.end(), {"-o", fifo, "--frames", "2"});
        } else {
            ASSERT_EQ(pipe(fds), 0);
            // end is the side the command gets, other the side this test keeps: the command reads
            // from its input and writes to its output, so the two swap.
            const int end = c.idle == Idle::Input ? fds[0] : fds[1];
            const int other = c.idle == Idle::Input ? fds[1] : fds[0];
            // The child drops both original descriptors after the dup2. If it kept the far side as
            // well, it would hold its own pipe open, and the other end's closing could go
            // unnoticed.
            before_exec = [end, other, c] {
                dup2(end, c.idle == Idle::Input ? 0 : 1);
                close(end);
                close(other);
            };
            if (c.idle == Idle::Input)
                args.insert(args.end(), {"-", "-o", at("out.y4m")});
            else
                args.insert(args.end(), {"-o", "-", "--format", c.name});
        }
        const pid_t pid = spawn(args, before_exec);
        if (c.idle == Idle::Input) {
            // With the test's copy of the reading side closed, a command that dies early makes the
            // write below fail instead of block. Setting it to -1 keeps the loop at the end from
            // closing the number a second time.
            close(fds[0]);
            fds[0] = -1;
            // Half the frames, then nothing, with the pipe kept open.
            ASSERT_EQ(write(fds[1], some_frames.data(), some_frames.size()),
                      static_cast<ssize_t>(some_frames.size()));
        } else if (c.idle == Idle::Output) {
            close(fds[1]);
            fds[1] = -1;
        }
        // Waits until one of the command's threads stays in the call: the
        // calls of its start-up pass in an instant.
        for (int still = 0; still < 10;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Ten looks in a row, 2 ms apart, have to find the wait; a single miss starts the
            // count again at 0.
            still = waits_in(pid, c.call) ? still + 1 : 0;
            int st = 0;
            // Ends the test with the command's own messages if it stops by itself; without this
            // the loop would go on for ever.
            ASSERT_NE(waitpid(pid, &st, WNOHANG), pid) << file_bytes(at("stderr.txt"));
        }
        kill(pid, c.sig);
        // Within seconds, not when the other end moves (never, here).
        bool ended = false;
        // At most 1000 rounds of 10 ms, 10 s in all. WNOWAIT leaves the child to be reaped, so
        // wait_for can still read its status. waitid also returns 0 when nothing has ended yet,
        // which is why the pid in the zeroed info is checked as well.
        for (int i = 0; i < 1000 && !ended; ++i) {
            siginfo_t info{};
            ended = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                    info.si_pid == pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Without it wait_for would block on a command that ignored the signal, and the test would
        // hang instead of failing.
        if (!ended) kill(pid, SIGKILL);
        EXPECT_TRUE(ended) << "still waiting 10 s after the signal";
        const CommandResult r = wait_for(pid);
        // Closed only after the child has ended: closing earlier would give it an end of input or
        // a write error, and that would end the wait in place of the signal.
        for (int fd : fds)
            if (fd >= 0) close(fd);
        EXPECT_EQ(r.exit_code, 128 + c.sig) << r.err;
        EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
        EXPECT_TRUE(temporaries().empty());
    }
}

// --- side files and special files -----------------------------------------------

TEST_F(RenderSafety, SideFilesAndInputsMustBeRegularFiles) {
    const std::string in = clip("in.mkv");
    // Nobody writes to these FIFOs, so a command that opened one to read would wait and the test
    // would hang. A message about the kind of file means that the kind was looked at first.
    ASSERT_EQ(mkfifo(at("fifo.csv").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(at("fifo.bmp").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(at("fifo.mkv").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(at("pic1.png").c_str(), 0600), 0);
    fs::create_directories(at("folder.bmp"));
    fs::create_directories(at("folder.mkv"));
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = at("sock.bmp");
    // The path field of a socket address is short, so a scratch folder with a long path fails
    // here, before the copy.
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sock_path.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);

    struct Case {
        const char *what;
        std::vector<std::string> args;
        const char *named;
    };
    // Most cases give a flag and its file, to be added after a good input. "{in}" in place of a
    // flag says that the file is itself the input.
    const Case cases[] = {
        {"a FIFO as --seq", {"--seq", at("fifo.csv")}, "fifo.csv"},
        {"/dev/zero as --seq", {"--seq", "/dev/zero"}, "/dev/zero"},
        {"/dev/urandom as --seq", {"--seq", "/dev/urandom"}, "/dev/urandom"},
        {"a FIFO as --mask", {"--mask", at("fifo.bmp")}, "fifo.bmp"},
        {"a folder as --mask", {"--mask", at("folder.bmp")}, "folder.bmp"},
        {"a socket as --mask", {"--mask", sock_path}, "sock.bmp"},
        {"a FIFO as the input", {"{in}", at("fifo.mkv")}, "fifo.mkv"},
        {"a folder as the input", {"{in}", at("folder.mkv")}, "folder.mkv"},
        {"a FIFO in a numbered input", {"{in}", at("pic%d.png")}, "pic1.png"},
    };
    // Gives the numbered input a regular first picture, so the FIFO is met at its second number
    // and the message has to name pic1.png and not the pattern.
    put(at("pic0.png"), "");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"render"};
        if (c.args[0] == "{in}")
            args.push_back(c.args[1]);
        else
            args.insert(args.end(), {in, c.args[0], c.args[1]});
        args.insert(args.end(), {"-o", at("out.mp4")});
        const CommandResult r = run(args);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
        // Refused before the plug-in was asked anything: one line, no box.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_FALSE(fs::exists(at("out.mp4")));
        EXPECT_TRUE(temporaries().empty());
    }
    close(sock);
}

// A FIFO isn't refused for existing already, so the order of loading and opening alone decides the
// outcome. run has no time limit: the wrong order shows as a hang, not as a failed check.
TEST_F(RenderSafety, SideFilesAreLoadedBeforeTheOutputIsOpened) {
    // The output a FIFO nobody reads: had it been opened first, the render
    // would wait there for ever.
    const std::string in = clip("in.mkv");
    const std::string fifo = at("never-read.y4m");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char *what;
        const char *flag;
        std::string file;
    };
    const Case cases[] = {
        {"a mask of 8 bits", "--mask", std::string("BM") + std::string(60, '\x08')},
        {"a mask 6 pixels wide", "--mask", bmp(6, 4)},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string side = at("side" + std::to_string(i++) + ".bmp");
        put(side, c.file);
        const CommandResult r = run({"render", in, "-o", fifo, c.flag, side});
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find(side), std::string::npos) << r.err;
    }
}

// A sequence that can't be used in full is no error: the render succeeds in all three cases, and
// only a warning tells that lines were passed over or that none was usable.
TEST_F(RenderSafety, TheCommandCountsASequenceAsThePluginReadsIt) {
    const std::string in = clip("in.mkv", 2);
    struct Case {
        const char *what;
        std::string text;
        const char *warning;  // null: none
    };
    std::string full, over;
    // Numbers 0 to 65535, which fills the table exactly and must bring no warning. The extra line,
    // number 65536, is the first that doesn't fit.
    for (int n = 0; n < 65536; ++n) full += std::to_string(n) + ",1000\n";
    over = full + "65536,1000\n";
    const Case cases[] = {
        {"no line with two numbers", "frame,radius\n-\n", "no line with a frame number"},
        {"a whole table", full, nullptr},
        {"one line more than the table", over, "the filter takes the first 65536"},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string seq = at("seq" + std::to_string(i) + ".csv");
        put(seq, c.text);
        const CommandResult r = run({"render", in, "-o", at("o" + std::to_string(i++) + ".y4m"), "--seq", seq});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        if (c.warning)
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    }
}

// --- failures: every one cleaned up, the output named ---------------------------

TEST_F(RenderSafety, AWriteErrorNamesTheOutputAndLeavesNothing) {
    // The file system refuses to let a file grow past a few kilobytes (the
    // size limit, with its signal as it comes by default), as a full disk
    // would: every output kind fails while it writes.
    struct Case {
        const char *name;
        const char *frames;
        const char *named;  // in the message
    };
    // Enough frames for the muxers' buffers to fill and fail while frames
    // are still coming, and few enough that some fail only at the end.
    const Case cases[] = {{"big.mp4", "30", "big.mp4"}, {"big.mkv", "30", "big.mkv"}, {"big.webm", "30", "big.webm"},
                          {"big.gif", "30", "big.gif"}, {"big.gif", "3", "big.gif"},  {"big.y4m", "3", "big.y4m"},
                          {"big.yc48", "3", "big.yc48"}, {"big.mp4", "2", "big.mp4"}, {"big.png", "1", "big.png"},
                          {"big%02d.png", "3", "big00.png"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + c.frames + " frames");
        const std::string out = at(c.name);
        const CommandResult r = run({"render", "-o", out, "--frames", c.frames, "--quiet"}, [] {
            // By default this signal kills the process. Set back in case the test was started with
            // it ignored, so that the command itself has to turn it into an ordinary write error:
            // status 1 is expected, not 128 plus the signal.
            signal(SIGXFSZ, SIG_DFL);
            rlimit lim{};
            // Holds for every file the child writes, stderr.txt included, so what the command says
            // has to stay under 4096 bytes.
            lim.rlim_cur = lim.rlim_max = 4096;
            setrlimit(RLIMIT_FSIZE, &lim);
        });
        EXPECT_EQ(r.exit_code, 1) << r.err;
        // For a sequence the name is that of the picture that failed, big00.png, and not the
        // pattern that was given.
        EXPECT_NE(r.err.find(at(c.named)), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(".velkaro-"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(at("big00.png")));
        EXPECT_TRUE(temporaries().empty());
    }
}

TEST_F(RenderSafety, AFailureIsNotHeldBackByAnIdleInput) {
    // Standard input gives a frame and a half, then nothing (the pipe kept
    // open); the output fails on its first frame.  The reader, waiting for
    // the rest, must not keep the command from ending with the error.
    signal(SIGPIPE, SIG_IGN);
    const std::string y4m = at("source.y4m");
    ASSERT_EQ(run({"render", "-o", y4m, "--frames", "4", "--quiet"}).exit_code, 0);
    const std::string bytes = file_bytes(y4m);
    // What follows the header line, shared among 4 frames, so each share includes the frame's own
    // marker line.
    const size_t frame = (bytes.size() - bytes.find('\n') - 1) / 4;
    // The header line with its line break, one whole frame and half of the next: enough to make
    // the output fail, while the reader stays in the middle of a frame.
    const std::string some = bytes.substr(0, bytes.find('\n') + 1 + frame + frame / 2);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string out = at("out.yc48");
    const pid_t pid = spawn({"render", "-", "-o", out, "--quiet"}, [&] {
        dup2(fds[0], 0);
        close(fds[0]);
        close(fds[1]);
        rlimit lim{};
        lim.rlim_cur = lim.rlim_max = 4096;
        setrlimit(RLIMIT_FSIZE, &lim);
    });
    // Leaves the child as the only reader, so once it has gone the write below fails instead of
    // filling a pipe that nobody empties.
    close(fds[0]);
    // The command may fail and go before it has read it all.
    for (size_t done = 0; done < some.size();) {
        const ssize_t n = write(fds[1], some.data() + done, some.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    bool ended = false;
    for (int i = 0; i < 1000 && !ended; ++i) {
        siginfo_t info{};
        // Looks without reaping, as the status is read by wait_for afterwards; si_pid stays 0 as
        // long as the child runs.
        ended = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) kill(pid, SIGKILL);
    EXPECT_TRUE(ended) << "still waiting on its input 10 s after the failure";
    const CommandResult r = wait_for(pid);
    // Kept open until the child has ended. Closing it sooner would end the input and free the
    // waiting reader, and the test would prove nothing.
    close(fds[1]);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write " + out + ": File too large"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(temporaries().empty());
}

TEST_F(RenderSafety, ATooLargeMaskIsExplainedAfterThePluginsOwnMessage) {
    const std::string in = clip("in.mkv", 2);
    struct Case {
        const char *what;
        std::string file;
        const char *explained;  // null: the plug-in's message alone
    };
    std::string far = bmp(8, 2);
    // Bytes 10 to 13 of a BMP hold the place of its pixels, the low byte first. With 0x02 in the
    // highest they read 0x02000000, which is 33,554,432 or 32 MiB, far past the end of this small
    // file.
    far[10] = '\0';
    far[11] = '\0';
    far[12] = '\0';
    far[13] = '\x02';  // pixels from 32 MiB on
    const Case cases[] = {
        {"wider than the filter takes", bmp(2052, 1), "up to 2048 pixels wide"},
        {"pixels past 16 MiB", far, "first 16 MiB"},
        {"8 bits a pixel", std::string("BM") + std::string(60, '\x08'), nullptr},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string mask = at("m" + std::to_string(i) + ".bmp");
        put(mask, c.file);
        const CommandResult r = run({"render", in, "-o", at("o" + std::to_string(i++) + ".y4m"), "--mask", mask});
        EXPECT_EQ(r.exit_code, 1) << r.err;
        // The plug-in's own words, then the command's.
        const size_t own = r.err.find("このBMPファイルは未対応です。 24bitRGB形式のみ対応です。");
        // The position is needed below, so the test stops here if the plug-in's message isn't
        // there at all.
        ASSERT_NE(own, std::string::npos) << r.err;
        if (c.explained) {
            const size_t why = r.err.find(c.explained);
            EXPECT_NE(why, std::string::npos) << r.err;
            // The explanation has to follow the plug-in's message, which by itself speaks only of
            // the format and not of the size.
            EXPECT_GT(why, own);
        } else {
            // Here the plug-in's message already gives the reason, so the command must add no
            // explanation of its own.
            EXPECT_EQ(r.err.find("24-bit BMP"), std::string::npos) << r.err;
        }
    }
}

}  // namespace
}  // namespace velkaro::testing
