// The render's range: times ("83.5s", "1:23.5", "1:02:03.5") and frame
// numbers turned into source frames, and the numbers the filter sees.
#include "cli/range.h"

#include <climits>
#include <vector>

#include "common/errors.h"
#include "control/frame_number.h"

namespace velkaro {

namespace {

// A time as "83.5s", "1:23.5" or "1:02:03.5": *num / *den seconds.  False
// when `text` is not a time.
bool parse_time(const std::string &text, int64_t *num, int64_t *den) {
    const bool seconds_mark = !text.empty() && text.back() == 's';
    const std::string t = seconds_mark ? text.substr(0, text.size() - 1) : text;
    // A bare number is no time, so "100" goes back to the caller as a frame number, while "100s"
    // and "1:40" are times.
    if (!seconds_mark && t.find(':') == std::string::npos) return false;
    std::vector<std::string> fields;
    // Splits at each colon and keeps empty fields, so "1:" gives "1" and "", and the empty one is
    // refused below.
    for (size_t from = 0;;) {
        const size_t colon = t.find(':', from);
        fields.push_back(t.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    // The s mark goes with a plain count of seconds only: "1:23s" is refused.
    if (fields.size() > 3 || (seconds_mark && fields.size() > 1)) return false;
    int64_t whole = 0;
    *den = 1;
    int64_t fraction = 0;
    for (size_t f = 0; f < fields.size(); ++f) {
        const std::string &x = fields[f];
        const bool last = f + 1 == fields.size();
        // Only the last field may carry a fraction; a dot in an earlier one stays in `digits` and
        // fails the check below.
        const size_t dot = last ? x.find('.') : std::string::npos;
        const std::string digits = x.substr(0, dot);
        // Nine digits at most here and six in the fraction keep the sums within int64_t: 999999999
        // hours in millionths of a second is about 3.6e18.
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const int64_t v = std::stoll(digits);
        // The first field has no such limit, so "90:00" is 5400 seconds.
        if (f > 0 && v >= 60) return false;  // minutes and seconds after a colon
        // For "1:02:03.5" `whole` goes 1, 62, 3723; the fraction then makes *den 10 and *num
        // 37235.
        whole = whole * 60 + v;
        if (dot != std::string::npos) {
            const std::string frac = x.substr(dot + 1);
            if (frac.empty() || frac.size() > 6 || frac.find_first_not_of("0123456789") != std::string::npos)
                return false;
            for (char c : frac) {
                fraction = fraction * 10 + (c - '0');
                *den *= 10;
            }
        }
    }
    *num = whole * *den + fraction;
    return true;
}

// A frame number, or the frame shown at a time.
int64_t frame_or_time(const std::string &text, const std::string &flag, const VideoInfo &info,
                      const std::string &input) {
    int64_t num = 0, den = 1;
    if (!parse_time(text, &num, &den)) {
        // The minus is let through so that a negative number meets the frame number's own refusal
        // below, not the one about times.
        const bool digits = !text.empty() && text.find_first_not_of("0123456789-") == std::string::npos;
        if (!digits)
            throw UsageError(flag + " takes a frame number or a time (83.5s, 1:23.5), not " + text);
        const int n = parse_int(text, flag);
        if (n < 0) throw UsageError(flag + " needs a frame number from 0");
        return n;
    }
    if (info.fps.num <= 0 || info.fps.den <= 0)
        throw UsageError(input + " has no frame rate: give " + flag + " as a frame number");
    // Frame n is shown from n / fps on: floor(t * fps), exactly.
    const int64_t a = info.fps.num, b = den * info.fps.den;
    // Whole multiples of b are taken out first, which keeps the products small. 83.5s at 25 fps is
    // num 835, b 10: q 83 gives 2075, r 5 gives 12.5 cut to 12, so frame 2087.
    const int64_t q = num / b, r = num % b;
    return q * a + static_cast<int64_t>(static_cast<long double>(r) * a / b);
}

}  // namespace

RangeArgs range_args(const ParsedArgs &args) {
    RangeArgs r;
    r.from = args.value("from");
    r.frames = args.value("frames");
    r.to = args.value("to");
    if (r.frames && r.to) throw UsageError("give --frames or --to, not both");
    if (r.frames) {
        // Parsed only to refuse a bad count early; parse_range reads the text again. --from and
        // --to stay unread here, since a time needs the source's rate.
        if (parse_int(*r.frames, "--frames") < 1) throw UsageError("--frames needs at least 1");
    }
    return r;
}

RenderRange parse_range(const ParsedArgs &args, const RangeArgs &given, const VideoInfo &info,
                        const std::string &input) {
    RenderRange r;
    if (auto s = args.value("start")) r.start = parse_int(*s, "--start");
    // Settled before --to, which is compared with it and counted from it.
    if (given.from) r.from = frame_or_time(*given.from, "--from", info, input);
    if (given.frames) r.count = parse_int(*given.frames, "--frames");
    if (given.to) {
        const int64_t last = frame_or_time(*given.to, "--to", info, input);
        if (last < r.from)
            throw UsageError("--to " + *given.to + " comes before --from " + (given.from ? *given.from : "0"));
        // --to is inclusive, and so is the frame shown at a time: at 25 fps, --to 2s from frame 0
        // is frame 50, so 51 frames.
        r.count = last - r.from + 1;
    }
    return r;
}

// `index` counts from the source's first frame, not from range.from: with --from 100 and no
// --start, the first frame rendered is number 100.
int frame_number_of(const RenderRange &range, int64_t index) {
    return filter_frame_number(range.start, index, "--");
}

}  // namespace velkaro
