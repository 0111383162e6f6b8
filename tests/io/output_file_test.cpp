// The output file's life: a temporary beside the name, put in place whole,
// never over a file that appeared meanwhile unless replacing was asked for,
// taken away again on request, removed when not committed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#include <unistd.h>
#endif

#include "common/errors.h"
#include "io/output_file.h"

namespace velkaro {
namespace {

namespace fs = std::filesystem;

// The folder a file being written is in: its name's, or for a file without
// a name (its descriptor's name, /proc/self/fd/N) the one the system shows.
fs::path written_in(const std::string &write_path) {
#ifndef _WIN32
    // rfind with start 0 can match only at the front, so this is a prefix test that doesn't search
    // the rest of the path.
    if (write_path.rfind("/proc/self/fd/", 0) == 0) {
        std::error_code ec;
        // The link of a nameless file still reads as a path inside its folder, so the parent is
        // that folder. If the link can't be read the result is an empty path, which fails the
        // caller's comparison instead of throwing.
        return fs::read_symlink(write_path, ec).parent_path();
    }
#endif
    return fs::path(write_path).parent_path();
}

// A file that is missing or can't be opened reads as an empty string, so a comparison with
// expected contents fails without an exception.
std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Opening by path truncates what is there and also works for a descriptor's name under /proc. The
// stream is a temporary, closed at the end of the statement, so the bytes have left its buffer
// before the test goes on to commit.
void put(const fs::path &p, const std::string &bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

class PendingFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep cases that run side by side in separate folders.
        // On Windows the number is 0 and the test's name alone tells them apart.
        dir_ = fs::temp_directory_path() /
               ("velkaro-pending-" + std::to_string(static_cast<long>(
#ifdef _WIN32
                                         0
#else
                                         getpid()
#endif
                                         )) +
                "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids come round again, so a run that died before TearDown may have left this
        // folder behind. The counts from entries() need it empty at the start.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // With an error code, a folder that can't be removed doesn't throw out of the teardown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string at(const std::string &name) const { return (dir_ / name).string(); }
    // Counts direct children only, names with a leading dot included, so a temporary left behind
    // shows up. A folder counts as one whatever it holds.
    size_t entries() const {
        size_t n = 0;
        for (const auto &e : fs::directory_iterator(dir_)) {
            (void)e;
            ++n;
        }
        return n;
    }
    fs::path dir_;
};

// Three cases with two kinds of temporary make six rounds in one folder. Each round uses a fresh
// name and must add exactly one entry, so a leftover from any round upsets the counts that follow.
TEST_F(PendingFileTest, TheNameHoldsNothingUntilCommitAndTheTemporaryGoesAfter) {
    struct Case {
        const char *what;
        bool taken_meanwhile;
        bool overwrite;
        const char *final_contents;
        bool fails;
    };
    const Case cases[] = {
        {"a free name", false, false, "new", false},
        {"taken meanwhile, no overwrite", true, false, "theirs", true},
        {"taken meanwhile, overwrite", true, true, "new", false},
    };
    int i = 0;
    for (const Case &c : cases) {
      for (const PendingFile::Temporary kind : {PendingFile::Temporary::Unnamed, PendingFile::Temporary::Named}) {
        const bool named = kind == PendingFile::Temporary::Named;
        SCOPED_TRACE(std::string(c.what) + (named ? ", named" : ", unnamed"));
        const std::string out = at("out" + std::to_string(i++) + ".yc48");
        const size_t before = entries();
        // The name is free at this point in each round, even where overwrite is false, so
        // construction must succeed. The clash is staged later, between writing and commit.
        PendingFile f(out, c.overwrite, false, kind);
        EXPECT_FALSE(f.direct());
        EXPECT_NE(f.write_path(), out);
        EXPECT_EQ(written_in(f.write_path()), dir_);
        // Unnamed where the system has such files (Linux, most file systems).
        if (named || f.write_path().rfind("/proc/self/fd/", 0) != 0) {
            // Asking for an unnamed temporary may still give a named one where the system has
            // none, so the check goes by the path received and not by the kind asked for.
            EXPECT_EQ(fs::path(f.write_path()).filename().string().rfind(".velkaro-", 0), 0u);
        } else {
            EXPECT_EQ(entries(), before) << "no name in the folder at all until commit";
        }
        put(f.write_path(), "new");
        EXPECT_FALSE(fs::exists(out));
        // The other file arrives after staging and before commit, which is the window a check in
        // the constructor can't cover.
        if (c.taken_meanwhile) put(out, "theirs");
        if (c.fails) {
            try {
                // The handler for UsageError stands before the one for UserError, so that it is
                // reached even if the first is a kind of the second.
                f.commit();
                ADD_FAILURE() << "commit replaced a file that appeared meanwhile";
            } catch (const UsageError &) {
                ADD_FAILURE() << "a file that appeared while working is no usage error";
            } catch (const UserError &e) {
                // The message has to name the output the user asked for. The temporary's name
                // would mean nothing to them.
                EXPECT_NE(std::string(e.what()).find(out), std::string::npos) << e.what();
                EXPECT_EQ(std::string(e.what()).find(".velkaro-"), std::string::npos) << e.what();
            }
        } else {
            f.commit();
        }
        EXPECT_EQ(slurp(out), c.final_contents);
        if (named) { EXPECT_FALSE(fs::exists(f.write_path())); }
        // f is still alive here, so the temporary must be gone through commit itself, even a
        // commit that threw, and not through the destructor. The one new entry is the output or,
        // after a refusal, the other file.
        EXPECT_EQ(entries(), before + 1) << "the output alone";
      }
    }
    EXPECT_EQ(entries(), 6u);
}

TEST_F(PendingFileTest, AnExistingNameIsRefusedAtOnceWithoutOverwrite) {
    put(at("old.yc48"), "keep");
    EXPECT_THROW(PendingFile(at("old.yc48"), false), UsageError);
    EXPECT_EQ(slurp(at("old.yc48")), "keep");
    // No destructor runs for an object whose constructor threw, so a refusal must leave no
    // temporary of its own.
    EXPECT_EQ(entries(), 1u);
    fs::create_directories(at("folder.yc48"));
    // Overwrite gives leave to replace a file, not a folder, so this is refused at construction
    // even with the flag set.
    EXPECT_THROW(PendingFile(at("folder.yc48"), true), UsageError);
}

TEST_F(PendingFileTest, ANameFoundFreeEarlierThatIsTakenNowHasAppeared) {
    put(at("late.png"), "theirs");
    for (bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite);
        try {
            // The third argument says the name was found free earlier. A taken name then gives a
            // UserError, where the test above, without that argument, expects a UsageError. With
            // overwrite the object is made and dropped uncommitted, which is why "theirs" survives
            // both rounds.
            PendingFile f(at("late.png"), overwrite, true);
            EXPECT_TRUE(overwrite) << "a taken name was staged without --overwrite";
        } catch (const UsageError &e) {
            ADD_FAILURE() << "a name taken while working is no usage error: " << e.what();
        } catch (const UserError &e) {
            EXPECT_NE(std::string(e.what()).find("appeared while the render was running"), std::string::npos) << e.what();
        }
        EXPECT_EQ(slurp(at("late.png")), "theirs");
    }
    EXPECT_EQ(entries(), 1u);
}

#ifndef _WIN32
TEST_F(PendingFileTest, FilesCommittedTogetherAllAppearOrAllThatWasThereComesBack) {
    // Two names that are links to one file, and a third whose name is
    // taken meanwhile: that file ends as it was, after being replaced twice.
    struct Case {
        const char *what;
        bool overwrite;
        bool fails;
    };
    const Case cases[] = {{"the third fails", true, true}, {"all in place", true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both rounds use the same names, so the second has to start from an empty folder.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        put(at("shared"), "old shared");
        put(at("own"), "old own");
        ASSERT_EQ(symlink("shared", at("a").c_str()), 0);
        ASSERT_EQ(symlink("shared", at("b").c_str()), 0);
        std::vector<std::unique_ptr<PendingFile>> files;
        // The order matters: a and b both lead to shared, and c comes last so that its failure
        // finds the others already replaced. Shared goes from "old shared" to "new a" to "new b",
        // and undoing must go back past "new a".
        for (const char *name : {"a", "own", "b", "c"}) {
            files.push_back(std::make_unique<PendingFile>(at(name), c.overwrite));
            put(files.back()->write_path(), std::string("new ") + name);
        }
        // Made only after staging, as the constructor would refuse a folder at once and
        // commit_together would not be reached.
        if (c.fails) fs::create_directories(at("c"));  // no file can replace a folder
        if (c.fails) {
            EXPECT_THROW(commit_together(files), UserError);
            EXPECT_EQ(slurp(at("shared")), "old shared");
            EXPECT_EQ(slurp(at("own")), "old own");
        } else {
            commit_together(files);
            // Files are put in place in the order of the vector, so b, written through the same
            // link target after a, has the last word.
            EXPECT_EQ(slurp(at("shared")), "new b");
            EXPECT_EQ(slurp(at("own")), "new own");
            EXPECT_EQ(slurp(at("c")), "new c");
        }
        EXPECT_TRUE(fs::is_symlink(at("a")));
        files.clear();
        // The five are shared, own, a, b and c, where c is the folder in the failing round and a
        // file in the other.
        EXPECT_EQ(entries(), 5u) << "no temporary and no file kept aside";
    }
}
#endif

TEST_F(PendingFileTest, WhatIsNotCommittedIsRemovedAndARetractedFileGoesAgain) {
    {
        PendingFile f(at("dropped.yc48"));
        put(f.write_path(), "x");
    }
    // Leaving the block ran the destructor without a commit, which must take the temporary away.
    EXPECT_EQ(entries(), 0u);
    PendingFile f(at("retracted.yc48"));
    put(f.write_path(), "x");
    f.commit();
    EXPECT_TRUE(fs::exists(at("retracted.yc48")));
    // Retracting comes after a successful commit here, so it is the finished output that goes and
    // not a temporary.
    f.retract();
    EXPECT_EQ(entries(), 0u);
}

#ifndef _WIN32
TEST_F(PendingFileTest, NonRegularFilesAndStandardOutputAreWrittenDirectly) {
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/null", at("null.yc48").c_str()), 0);
    for (const std::string &name : {std::string("-"), at("fifo"), at("null.yc48"), std::string("/dev/null")}) {
        SCOPED_TRACE(name);
        // Overwrite is false although the FIFO and the device exist already: the refusal of
        // existing names is not for targets written in place. The test writes no bytes, since
        // opening a FIFO for writing waits for a reader.
        PendingFile f(name, false);
        EXPECT_TRUE(f.direct());
        EXPECT_EQ(f.write_path(), name);
        f.commit();
    }
    // The FIFO and the link alone. A direct file must add no temporary, and commit must not
    // replace either of them.
    EXPECT_EQ(entries(), 2u);
}

TEST_F(PendingFileTest, OverwriteFollowsLinksAndKeepsTheReplacedFilesMode) {
    fs::create_directories(at("real"));
    put(at("real/target"), "old");
    // An unusual mode that common umasks don't produce for a new file, so finding it on the
    // temporary shows that it was taken from the replaced file.
    ASSERT_EQ(chmod(at("real/target").c_str(), 0604), 0);
    ASSERT_EQ(symlink("real/target", at("link").c_str()), 0);
    PendingFile f(at("link"), true);
    // The temporary belongs beside the link's target, not beside the link, so that it can be
    // renamed into place within one folder.
    EXPECT_EQ(written_in(f.write_path()), fs::path(at("real")));
    struct stat st {};
    // stat follows links, so for a descriptor's name it reports the open file itself. The mode is
    // checked before commit: the file must not appear first with another mode.
    ASSERT_EQ(stat(f.write_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    put(f.write_path(), "new");
    f.commit();
    EXPECT_TRUE(fs::is_symlink(at("link")));
    EXPECT_EQ(slurp(at("real/target")), "new");
}
#endif

}  // namespace
}  // namespace velkaro
