// A render in parts (--chunk K/N) and the parts joined (velkaro join): the
// joined frames are the whole render's, the audio comes from the source
// once, encoded parts follow on without encoding them again, and parts that
// don't make one whole are refused by name.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/media/media_clip.h"
#include "tests/media/render_fixture.h"

namespace velkaro::testing {
namespace {

// `in` copied packet for packet into `out` with the file tag `key` set to
// `value` (removed where empty): a part whose tags someone rewrote.
std::string retag(const std::string &in, const std::string &out, const std::string &key, const std::string &value) {
    AVFormatContext *i = nullptr, *o = nullptr;
    // On failure avformat_open_input leaves `i` null and nothing else has been allocated yet, so
    // this early return has nothing to release.
    if (avformat_open_input(&i, in.c_str(), nullptr, nullptr) < 0) return "cannot open " + in;
    avformat_find_stream_info(i, nullptr);
    // With neither a format nor a format name given, the muxer is picked from the extension of
    // `out`. The callers keep the input's extension, so the codec parameters copied below suit the
    // same container.
    avformat_alloc_output_context2(&o, nullptr, nullptr, out.c_str());
    for (unsigned s = 0; s < i->nb_streams; ++s) {
        AVStream *st = avformat_new_stream(o, nullptr);
        avcodec_parameters_copy(st->codecpar, i->streams[s]->codecpar);
        // This is only a hint: the muxer may settle on another time base when it writes the
        // header, which is why the packets are rescaled below.
        st->time_base = i->streams[s]->time_base;
        st->avg_frame_rate = i->streams[s]->avg_frame_rate;
    }
    av_dict_copy(&o->metadata, i->metadata, 0);
    // This comes after the copy, so that it replaces the value copied from the input. A null value
    // makes av_dict_set delete the key instead of storing an empty tag.
    av_dict_set(&o->metadata, key.c_str(), value.empty() ? nullptr : value.c_str(), 0);
    AVDictionary *opts = nullptr;
    // Without this flag the mp4 muxer drops tags whose keys it doesn't know, such as the VELKARO_
    // ones. A muxer without the option leaves it in `opts`, which is freed below.
    av_dict_set(&opts, "movflags", "use_metadata_tags", 0);
    std::string err;
    if (avio_open(&o->pb, out.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(o, &opts) < 0) err = "cannot write";
    AVPacket *pkt = av_packet_alloc();
    while (err.empty() && av_read_frame(i, pkt) >= 0) {
        // Streams were added in the input's order, so one index serves both files.
        av_packet_rescale_ts(pkt, i->streams[pkt->stream_index]->time_base, o->streams[pkt->stream_index]->time_base);
        // The byte position belongs to the input file and means nothing in the output; -1 marks it
        // as unknown.
        pkt->pos = -1;
        // The call takes over the packet's data and leaves `pkt` blank, so the loop needs no unref
        // before the next read.
        if (av_interleaved_write_frame(o, pkt) < 0) err = "cannot write a packet";
    }
    // An empty `err` also means the header was written, without which the trailer must not be.
    if (err.empty()) av_write_trailer(o);
    av_packet_free(&pkt);
    av_dict_free(&opts);
    // Freeing the context does not close its file, so the file is closed first, while `o` still
    // holds the handle.
    avio_closep(&o->pb);
    avformat_free_context(o);
    avformat_close_input(&i);
    return err;
}

// Reads one of the file's tags. A file that can't be opened and a file without the tag both give
// "", so a caller that depends on the tag has to check for that.
std::string tag_of(const std::string &path, const std::string &key) {
    AVFormatContext *f = nullptr;
    if (avformat_open_input(&f, path.c_str(), nullptr, nullptr) < 0) return "";
    const AVDictionaryEntry *e = av_dict_get(f->metadata, key.c_str(), nullptr, 0);
    // The value is copied out here because closing the file frees the dictionary that `e` points
    // into.
    std::string v = e != nullptr ? e->value : "";
    avformat_close_input(&f);
    return v;
}

// Makes `to` a copy of the first `share` of the bytes of `from`, which is itself left whole. A
// share of 0.6 keeps 600 bytes of 1000, wherever in the container that falls. The two paths must
// differ, as a file can't be copied onto itself.
void cut_to(const std::string &from, const std::string &to, double share) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(to, static_cast<uintmax_t>(std::filesystem::file_size(from) * share));
}

// Adds to the render fixture the two steps these tests start from: making a source clip, and
// rendering it with one --chunk run for each part.
class Parts : public RenderFixture {
protected:
    // Clips keep ClipSpec's default size, 25 frames a second and picture pattern. Two clips that
    // differ only in `frequency` therefore have the same pictures and differ in their sound.
    std::string make(const std::string &name, const std::string &format, const std::string &codec, int frames,
                     bool audio = true, int frequency = 440) {
        ClipSpec s;
        s.format = format;
        s.video_codec = codec;
        s.frames = frames;
        if (audio) {
            AudioTrack a;
            a.frequency = frequency;
            s.audio_tracks.push_back(a);
        }
        const std::string path = at(name);
        // An EXPECT, since gtest's ASSERT macros return without a value and can't be used in a
        // function that returns one.
        EXPECT_EQ(make_clip(path, s), "");
        return path;
    }

    // Renders `n` parts of `in` as part1..partN with `ext`, and returns
    // their names.
    std::vector<std::string> render_parts(const std::string &in, int n, const std::string &ext,
                                          const std::vector<std::string> &more) {
        // Part K is at index K - 1. The file names depend on K and `ext` alone, so a second call
        // with the same extension replaces the earlier parts, while parts with another extension
        // stay beside them.
        std::vector<std::string> names;
        for (int k = 1; k <= n; ++k) {
            names.push_back(at("part" + std::to_string(k) + ext));
            std::vector<std::string> args = {"render", in, "-o", names.back(), "--quiet", "--overwrite",
                                             "--chunk", std::to_string(k) + "/" + std::to_string(n)};
            // Each part gets the same extra arguments, because parts made with different settings
            // are refused when joined.
            args.insert(args.end(), more.begin(), more.end());
            const CommandResult r = run(args);
            EXPECT_EQ(r.exit_code, 0) << r.err;
        }
        return names;
    }
};

// One source clip and the number of parts to render it in. The container matters as much as the
// codec, since it decides how the source's frames can be counted.
struct JoinCase {
    const char *name;    // the source's file name
    const char *format;  // its muxer
    const char *codec;
    int frames;
    int parts;
};

TEST_F(Parts, LosslessPartsJoinIntoTheWholeRendersFramesWithTheSourcesAudio) {
    const JoinCase cases[] = {
        {"h264.mkv", "matroska", "libx264", 60, 4},  // no frame count in the file: counted from packets
        {"h264.mp4", "mp4", "libx264", 45, 3},       // counted by the container
        {"ffv1.mkv", "matroska", "ffv1", 31, 1},
        {"h264.ts", "mpegts", "libx264", 50, 7},     // parts of uneven sizes
    };
    // The whole render and the parts share these settings. FFV1 is lossless, so the frames can be
    // compared byte for byte even though each part is encoded on its own.
    const std::vector<std::string> settings = {"--speed", "170", "--start", "5", "--ring", "--vcodec", "ffv1"};
    for (const JoinCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = make(c.name, c.format, c.codec, c.frames);
        std::vector<std::string> whole = {"render", in, "-o", at("whole.mkv"), "--quiet", "--overwrite"};
        whole.insert(whole.end(), settings.begin(), settings.end());
        EXPECT_COMMAND_OK(whole);

        std::vector<std::string> parts = render_parts(in, c.parts, ".mkv", settings);
        for (const std::string &p : parts) {
            const FileProbe fp = probe_streams(p);
            ASSERT_EQ(fp.streams.size(), 1u) << "a part carries its video only";
        }
        // The parts in any order.
        std::vector<std::string> join = {"join"};
        // In reverse, so the join has to take the order from the parts themselves and not from the
        // command line.
        join.insert(join.end(), parts.rbegin(), parts.rend());
        join.insert(join.end(), {"-o", at("joined.mkv"), "--streams-from", in, "--overwrite"});
        const CommandResult r = run(join);
        ASSERT_EQ(r.exit_code, 0) << r.err;

        int w = 0, h = 0, jw = 0, jh = 0;
        const auto expected = decode_rgb(at("whole.mkv"), &w, &h);
        const auto got = decode_rgb(at("joined.mkv"), &jw, &jh);
        // Checked against the clip's own length first: two outputs that both lack the same frames
        // would otherwise compare equal.
        ASSERT_EQ(expected.size(), static_cast<size_t>(c.frames));
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected) << "the joined frames are the whole render's";

        const FileProbe a = probe_streams(at("whole.mkv")), b = probe_streams(at("joined.mkv"));
        // Must hold before the loop, which uses the same index for both lists.
        ASSERT_EQ(b.streams.size(), a.streams.size());
        for (size_t i = 0; i < a.streams.size(); ++i) {
            EXPECT_EQ(b.streams[i].type, a.streams[i].type);
            // Equal packet counts show that the audio was neither repeated for each part nor cut
            // at the joins.
            EXPECT_EQ(b.streams[i].packets, a.streams[i].packets) << a.streams[i].type;
            EXPECT_NEAR(b.streams[i].first_time, a.streams[i].first_time, 0.001) << a.streams[i].type;
        }
    }
}

TEST_F(Parts, EncodedPartsFollowOnWithoutASeam) {
    // 75 frames at 25 a second last 3.0 seconds, the length expected of the audio below, and split
    // evenly into three parts of 25.
    const std::string in = make("clip.mkv", "matroska", "libx264", 75);
    const std::vector<std::string> parts = render_parts(in, 3, ".mp4", {"--preset", "ultrafast"});
    const CommandResult r = run({"join", parts[0], parts[1], parts[2], "-o", at("joined.mp4"), "--streams-from", in});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Probe p = probe(at("joined.mp4"));
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.video_frames, 75);
    EXPECT_NEAR(p.first_video_time, 0.0, 1e-6);
    // The tolerance leaves room for the audio's whole packets: an AAC packet of 1024 samples lasts
    // about 0.021 seconds at 48 kHz. Audio repeated for each part would come to about 9 seconds.
    EXPECT_NEAR(p.audio_seconds, 3.0, 0.05) << "the source's audio, once";
    int w = 0, h = 0;
    // Counting packets alone would miss a part whose video can't be decoded after the one before
    // it, so the frames are decoded as well.
    EXPECT_EQ(decode_rgb(at("joined.mp4"), &w, &h).size(), 75u) << "every frame decodes, across the joins";
}

TEST_F(Parts, PartsThatMakeNoWholeAreRefusedByName) {
    // 40 frames in 4 parts give 10 each: part 3 holds frames 20 to 29, counted from 0. The
    // messages expected below depend on these numbers.
    const std::string in = make("clip.mkv", "matroska", "libx264", 40);
    // Same length and pictures as `in`, with only the tone changed, so nothing in the video tells
    // the two sources apart.
    const std::string other = make("other.mkv", "matroska", "libx264", 40, true, 660);
    const auto parts = render_parts(in, 4, ".mkv", {"--vcodec", "ffv1"});
    {
        // Each of these three files differs from a proper part 2 in one respect: the speed, the
        // source, or the lack of --chunk.
        std::vector<std::string> args = {"render", in, "-o", at("slow2.mkv"), "--quiet", "--chunk", "2/4",
                                         "--vcodec", "ffv1", "--speed", "50"};
        EXPECT_COMMAND_OK(args);
        args = {"render", other, "-o", at("other2.mkv"), "--quiet", "--chunk", "2/4", "--vcodec", "ffv1"};
        EXPECT_COMMAND_OK(args);
        args = {"render", in, "-o", at("plain.mkv"), "--quiet", "--vcodec", "ffv1"};
        EXPECT_COMMAND_OK(args);
    }
    // In these cases status 2 goes with a command line that can't be accepted, including an output
    // that exists already, and status 1 with files that don't belong together.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *says;
    };
    const std::string out = at("joined.mkv");
    // The first three cases leave out a middle, the last and the first part in turn. No join here
    // passes --overwrite, so plain.mkv, made above, also serves as the output that exists already.
    const Case cases[] = {
        {{"join", parts[0], parts[1], parts[3], "-o", out}, 1, "part 3/4 is missing: frames 20 to 29"},
        {{"join", parts[0], parts[1], parts[2], "-o", out}, 1, "no part holds frames 30 to the end"},
        {{"join", parts[1], parts[2], parts[3], "-o", out}, 1, "part 1/4 is missing: frames 0 to 9"},
        {{"join", parts[0], parts[1], parts[1], parts[2], parts[3], "-o", out}, 2, "is given twice"},
        {{"join", parts[0], at("slow2.mkv"), parts[2], parts[3], "-o", out}, 1, "was made with other settings"},
        {{"join", parts[0], at("other2.mkv"), parts[2], parts[3], "-o", out}, 1, "part of another source"},
        {{"join", parts[0], at("plain.mkv"), "-o", out}, 1, "is not a part of a render"},
        {{"join", parts[0], parts[1], parts[2], parts[3], "-o", out, "--streams-from", other}, 1,
         "is not the source the parts were rendered from"},
        {{"join", parts[0], parts[1], parts[2], parts[3], "-o", parts[2]}, 2, "is one of the parts"},
        {{"join", parts[0], parts[1], parts[2], parts[3], "-o", at("plain.mkv")}, 2, "exists already"},
        {{"render", in, "-o", at("p.mkv"), "--chunk", "5/4"}, 2, "--chunk needs K/N"},
        {{"render", in, "-o", at("p.mkv"), "--chunk", "1/4", "--from", "3"}, 2, "leave out --from"},
        {{"render", in, "-o", at("p.y4m"), "--chunk", "1/4"}, 2, "whose tags tell velkaro join"},
        {{"render", "-o", at("p.mkv"), "--chunk", "1/4"}, 2, "--chunk needs an input file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        const CommandResult r = run(c.args);
        EXPECT_EQ(r.exit_code, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // `out` is shared by the cases and none may create it, so a file left by one case would
        // fail the later ones too.
        EXPECT_FALSE(std::filesystem::exists(out)) << "nothing is written";
    }
}

// Every kind of file that --chunk writes, each with its default encoder:
// the parts join into one file that decodes through, whose frames are the
// parts' own in order (for raw video, the whole render's), a frame apart.
TEST_F(Parts, PartsOfEveryKindJoinIntoAFileThatDecodesThrough) {
    const std::string in = make("clip.mkv", "matroska", "libx264", 40);
    for (const char *ext : {".mkv", ".webm", ".mp4", ".mov", ".nut"}) {
        SCOPED_TRACE(ext);
        // No --vcodec is given, so the encoder follows from the extension and may be a lossy one.
        const std::vector<std::string> parts = render_parts(in, 4, ext, {"--speed", "150"});
        const std::string joined = at(std::string("joined") + ext);
        std::vector<std::string> args = {"join", parts[2], parts[0], parts[3], parts[1], "-o", joined,
                                         "--streams-from", in, "--overwrite"};
        const CommandResult r = run(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        int w = 0, h = 0;
        // Built from the decoded parts in part order, although the join below is given them as 3,
        // 1, 4, 2. Joining without encoding again must keep even a lossy part's decoded pixels
        // exactly.
        std::vector<std::vector<uint8_t>> expected;
        for (const std::string &p : parts) {
            const auto frames = decode_rgb(p, &w, &h);
            expected.insert(expected.end(), frames.begin(), frames.end());
        }
        const auto got = decode_rgb(joined, &w, &h);
        ASSERT_EQ(got.size(), 40u) << "every frame decodes";
        EXPECT_TRUE(got == expected) << "the parts' frames, in order";
        const std::string whole = at(std::string("whole") + ext);
        args = {"render", in, "-o", whole, "--quiet", "--overwrite", "--speed", "150"};
        EXPECT_COMMAND_OK(args);
        const Probe p = probe(joined), q = probe(whole);
        EXPECT_EQ(p.error, "");
        EXPECT_EQ(p.video_frames, 40);
        EXPECT_NEAR(p.first_video_time, q.first_video_time, 1e-3) << "the video starts where the whole render's does";
        // Raw video loses nothing, so here the pixels must match the whole render's too. A lossy
        // encoder that starts afresh at each part may give other pixels than one run over the
        // whole clip.
        if (std::string(ext) == ".nut") {
            EXPECT_TRUE(got == decode_rgb(whole, &w, &h)) << "raw parts join into the whole render";
        }
    }
}

// Forged parts, each refused by name, with nothing written: cut short,
// tags that lie about the frames, a part of a source that differs from the
// parts' only in its middle.
TEST_F(Parts, ForgedPartsAreRefusedByName) {
    // Sources of over 2 MiB: raw video, where a byte changed in the middle
    // changes one pixel and nothing else.
    ClipSpec spec;
    spec.format = "nut";
    spec.video_codec = "rawvideo";
    // A 320x240 yuv420p frame takes 320 * 240 * 3 / 2 = 115200 bytes, so 40 frames come to about
    // 4.4 MiB, well over the 2 MiB wanted.
    spec.w = 320;
    spec.h = 240;
    spec.frames = 40;
    const std::string in = at("clip.nut"), changed = at("changed.nut");
    ASSERT_EQ(make_clip(in, spec), "");
    std::filesystem::copy_file(in, changed);
    {
        std::fstream f(changed, std::ios::in | std::ios::out | std::ios::binary);
        const std::streamoff middle = static_cast<std::streamoff>(std::filesystem::file_size(changed) / 2);
        f.seekg(middle);
        // Flipping one bit ensures the byte differs, for example 0x80 becomes 0x90, and the file's
        // size stays the same.
        const char c = static_cast<char>(f.get() ^ 0x10);
        // Reading moved the position on by one. Going back hits the same byte, and a file stream
        // also needs a seek between a read and a write.
        f.seekp(middle);
        f.put(c);
    }
    const std::vector<std::string> ffv1 = {"--vcodec", "ffv1"};
    const auto parts = render_parts(in, 4, ".mkv", ffv1);
    // These share base names with the parts above but end in .mp4, so both sets exist side by
    // side. Each of the two covers half of the 40 frames.
    const auto x264 = render_parts(in, 2, ".mp4", {});
    EXPECT_COMMAND_OK(std::vector<std::string>({"render", changed, "-o", at("changed2.mkv"), "--quiet", "--chunk",
                                                "2/4", "--vcodec", "ffv1"}));
    cut_to(parts[1], at("cut2.mkv"), 0.6);
    cut_to(x264[0], at("cut1.mp4"), 0.6);
    // The last part's record, "COUNT FIRST DIGEST", made to claim fewer
    // frames, and more than its range.
    const std::string record = tag_of(x264[0], "VELKARO_FRAMES");
    // The count ends at the first space. `rest` keeps that space, so putting another number before
    // it changes the count and leaves the rest of the record as it was.
    const size_t space = record.find(' ');
    ASSERT_NE(space, std::string::npos) << record;
    const std::string count = record.substr(0, space), rest = record.substr(space);
    ASSERT_EQ(retag(x264[0], at("claims5.mp4"), "VELKARO_FRAMES", "5" + rest), "");
    // 30 is more than the 20 frames that half of the clip can hold, whereas the 5 above fits the
    // range but not the frames in the file.
    ASSERT_EQ(retag(x264[0], at("claims30.mp4"), "VELKARO_FRAMES", "30" + rest), "");
    ASSERT_EQ(retag(x264[1], at("norecord.mp4"), "VELKARO_FRAMES", ""), "");
    // Part 3's frames under part 2's tags.
    ASSERT_EQ(retag(parts[2], at("swapped.mkv"), "VELKARO_RANGE", tag_of(parts[1], "VELKARO_RANGE")), "");
    // retag changes one tag at a time and reads its input while writing, so the second tag needs
    // another file. The VELKARO_FRAMES record stays part 3's.
    ASSERT_EQ(retag(at("swapped.mkv"), at("swapped2.mkv"), "VELKARO_PART", "2/4"), "");

    // `says` is a std::string here because some messages are put together with `count`; a const
    // char pointer into such a temporary would dangle.
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::string out = at("joined.mkv"), out4 = at("joined.mp4");
    // The two cut files are matched by name alone, while the other cases also check the reason
    // given.
    const Case cases[] = {
        {{"join", parts[0], at("cut2.mkv"), parts[2], parts[3], "-o", out}, "cut2.mkv"},
        {{"join", at("cut1.mp4"), x264[1], "-o", out4}, "cut1.mp4"},
        {{"join", at("claims5.mp4"), x264[1], "-o", out4}, "claims5.mp4 holds " + count + " frames where its record says 5"},
        {{"join", at("claims30.mp4"), x264[1], "-o", out4}, "claims30.mp4's record says it holds 30 frames"},
        {{"join", x264[0], at("norecord.mp4"), "-o", out4}, "norecord.mp4 carries no record of the frames"},
        {{"join", parts[0], at("swapped2.mkv"), parts[2], parts[3], "-o", out}, "swapped2.mkv holds other frames"},
        {{"join", parts[0], at("changed2.mkv"), parts[2], parts[3], "-o", out},
         "changed2.mkv is a part of another source"},
        {{"join", parts[0], parts[1], parts[2], parts[3], "-o", out, "--streams-from", changed},
         "is not the source the parts were rendered from"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        const CommandResult r = run(c.args);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Both outputs are checked after each case, whichever of them the case names.
        EXPECT_FALSE(std::filesystem::exists(out) || std::filesystem::exists(out4)) << "nothing is written";
    }
    // The untouched parts still join, into the whole render's frames.
    EXPECT_COMMAND_OK(std::vector<std::string>({"join", parts[0], parts[1], parts[2], parts[3], "-o", out,
                                                "--streams-from", in}));
}

// --status: which parts a folder holds, done, missing or partial, and the
// frames left; exit 0 only when every part is done.
TEST_F(Parts, StatusNamesThePartsLeft) {
    const std::string in = make("clip.mkv", "matroska", "libx264", 40);
    const auto parts = render_parts(in, 4, ".mkv", {"--vcodec", "ffv1"});
    // The source clip lies in the same folder and must not be counted among the parts.
    CommandResult r = run({"join", "--status", at("")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("4 of 4 parts done, 0 of 40 frames left"), std::string::npos) << r.out;

    // The cut goes through a temporary name because cut_to can't write onto its own input. The
    // rename then puts it in the part's place and leaves no extra file in the folder.
    cut_to(parts[2], at("cut.tmp"), 0.5);
    std::filesystem::rename(at("cut.tmp"), parts[2]);
    std::filesystem::remove(parts[3]);
    r = run({"join", "--status", at("")});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    // The partial part counts as not done at all: its 10 frames and the missing part's 10 make the
    // 20 left. The text after "part3.mkv: " is not checked.
    for (const char *line : {"part 1/4  done     frames 0 to 9  part1.mkv (10 frames)",
                             "part 3/4  partial  frames 20 to 29  part3.mkv: ",
                             "part 4/4  missing  frames 30 to the end",
                             "2 of 4 parts done, 20 of 40 frames left"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(run({"join", "--status", at("part1.mkv")}).exit_code, 2) << "a folder, not a file";

    // A draft left by a task killed while it finished part 4 is named, and
    // goes when part 4 is rendered again on this machine.
    char host[256] = {};
    // gethostname may leave out the terminating zero when the name is cut short; the zeroed buffer
    // and the one byte held back supply it.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    // Dashes separate the fields of the draft's name below, so those in the host name become
    // underscores: "build-01" gives "build_01".
    for (char *c = host; *c; ++c)
        if (*c == '/' || *c == '-') *c = '_';
    // The child exits at once, which yields the id of a process that did run on this machine and
    // is gone. _exit skips the exit handlers and buffered output inherited from the test.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    // Until it is waited for, the dead child stays a zombie and its id still looks like that of a
    // live process.
    waitpid(gone, nullptr, 0);
    const std::string draft = at(".velkaro-draft-" + std::string(host) + "-" + std::to_string(gone) + "-part4.mkv");
    std::filesystem::copy_file(parts[0], draft);
    r = run({"join", "--status", at("")});
    EXPECT_NE(r.out.find("1 draft (.velkaro-draft-*)"), std::string::npos) << r.out;
    // Rendering all four parts also restores the cut part 3 and the removed part 4, so the last
    // status can report success.
    render_parts(in, 4, ".mkv", {"--vcodec", "ffv1"});
    EXPECT_FALSE(std::filesystem::exists(draft));
    r = run({"join", "--status", at("")});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find("draft"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace velkaro::testing
