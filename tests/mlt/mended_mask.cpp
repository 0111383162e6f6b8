// One process of MLT through a clip with the filter on it, its mask mended
// on disk part way: `mlt_mended_mask CLIP MASK GOOD AT OUT` renders every
// frame of CLIP as MLT's packed 4:2:2 into OUT (raw), with velkaro's mask
// MASK, and before frame AT renames GOOD over MASK.  The melt tests check
// that the frames before AT pass unfiltered (MASK refused) and those from AT
// on are masked: a refusal is not kept for a file that has changed.
#include <framework/mlt.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: mlt_mended_mask CLIP MASK GOOD AT OUT\n");
        return 2;
    }
    const int at = std::atoi(argv[4]);
    if (mlt_factory_init(nullptr) == nullptr) return 1;
    mlt_profile profile = mlt_profile_init(nullptr);
    mlt_producer producer = mlt_factory_producer(profile, "avformat", argv[1]);
    if (producer == nullptr) return 1;
    mlt_profile_from_producer(profile, producer);
    mlt_producer_close(producer);
    producer = mlt_factory_producer(profile, "avformat", argv[1]);
    mlt_filter filter = mlt_factory_filter(profile, "velkaro", nullptr);
    if (producer == nullptr || filter == nullptr) {
        std::fprintf(stderr, "no producer or no filter velkaro\n");
        return 1;
    }
    mlt_properties_set(MLT_FILTER_PROPERTIES(filter), "mask", argv[2]);
    mlt_producer_attach(producer, filter);
    std::FILE *out = std::fopen(argv[5], "wb");
    if (out == nullptr) return 1;
    const int frames = mlt_producer_get_length(producer);
    int status = 0;
    for (int i = 0; i < frames; ++i) {
        if (i == at && std::rename(argv[3], argv[2]) != 0) {
            std::perror("rename");
            return 1;
        }
        mlt_producer_seek(producer, i);
        mlt_frame frame = nullptr;
        if (mlt_service_get_frame(MLT_PRODUCER_SERVICE(producer), &frame, 0) != 0 || frame == nullptr) return 1;
        mlt_image_format format = mlt_image_yuv422;
        int w = profile->width, h = profile->height;
        uint8_t *image = nullptr;
        if (mlt_frame_get_image(frame, &image, &format, &w, &h, 0) != 0 || format != mlt_image_yuv422) {
            std::fprintf(stderr, "frame %d: no 4:2:2 picture\n", i);
            status = 1;
        } else if (std::fwrite(image, 2, static_cast<size_t>(w) * h, out) != static_cast<size_t>(w) * h) {
            status = 1;
        }
        mlt_frame_close(frame);
    }
    if (std::fclose(out) != 0) status = 1;
    mlt_filter_close(filter);
    mlt_producer_close(producer);
    mlt_profile_close(profile);
    mlt_factory_close();
    return status;
}
