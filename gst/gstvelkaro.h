// The GStreamer element `velkaro`: its instance and class records and its
// type.  The element runs the filter plug-in Velkaro.so on a pipeline's
// video frames through our stand-in for the editor, exactly as the velkaro
// command runs it, and never links the filter's code.
#ifndef VELKARO_GST_GSTVELKARO_H
#define VELKARO_GST_GSTVELKARO_H

#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

GST_DEBUG_CATEGORY_EXTERN(velkaro_debug);

namespace velkaro::gst {
struct Settings;
struct FrameThreads;
struct CapsSetup;
}  // namespace velkaro::gst

struct GstVelkaro {
    GstVideoFilter parent;
    velkaro::gst::Settings *settings;    // the properties, under the object's lock
    velkaro::gst::CapsSetup *caps;       // set up once per caps, on the input's thread
    velkaro::gst::FrameThreads *threads; // the frames in flight and the threads that move them
};

struct GstVelkaroClass {
    GstVideoFilterClass parent_class;
};

GType gst_velkaro_get_type(void);
#define GST_TYPE_VELKARO (gst_velkaro_get_type())

namespace velkaro::gst {

inline GstVelkaro *self_of(void *p) {
    return reinterpret_cast<GstVelkaro *>(p);
}

}  // namespace velkaro::gst

#endif
