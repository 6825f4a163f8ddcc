#pragma once

#include <QString>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <expected>

namespace pellix::meetings {

// The FFmpeg calls the recordings make, per library.
#define PELLIX_AVUTIL_CALLS(X)                                                                                      \
    X(av_strerror) X(av_frame_alloc) X(av_frame_free) X(av_frame_make_writable) X(av_frame_get_buffer)               \
    X(av_channel_layout_default) X(av_dict_set) X(av_dict_free)
#define PELLIX_AVCODEC_CALLS(X)                                                                                     \
    X(av_packet_alloc) X(av_packet_free) X(av_packet_unref) X(av_packet_rescale_ts) X(avcodec_find_encoder)          \
    X(avcodec_alloc_context3) X(avcodec_free_context) X(avcodec_open2) X(avcodec_send_frame)                         \
    X(avcodec_receive_packet) X(avcodec_parameters_from_context)
#define PELLIX_AVFORMAT_CALLS(X)                                                                                    \
    X(avformat_alloc_output_context2) X(avformat_free_context) X(avformat_new_stream) X(avformat_write_header)       \
    X(av_write_frame) X(av_write_trailer) X(avio_open) X(avio_closep) X(avio_flush) X(avformat_open_input)           \
    X(avformat_find_stream_info) X(av_read_frame) X(avformat_close_input)

// FFmpeg opened on first use, not linked: it and the sixty-odd libraries it pulls in (codecs,
// cairo, pango) would otherwise be mapped from the app's start though only a recording needs them.
struct AvLibraries {
#define PELLIX_AV_SLOT(name) decltype(&::name) name = nullptr;
    PELLIX_AVUTIL_CALLS(PELLIX_AV_SLOT)
    PELLIX_AVCODEC_CALLS(PELLIX_AV_SLOT)
    PELLIX_AVFORMAT_CALLS(PELLIX_AV_SLOT)
#undef PELLIX_AV_SLOT
};

// The calls, the libraries opened (by the major versions of the headers built against) on the
// first call from any thread; the error names the library and the loader's reason, and stays.
std::expected<const AvLibraries *, QString> avLibraries();

}  // namespace pellix::meetings
