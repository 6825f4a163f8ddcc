/*
 * Encodes float samples to AAC on a worker thread and writes them to an MP4 file in fragments.
 * append() copies blocks into a queue; State::run() takes them out, gathers them in carry until a
 * whole encoder frame is there, and passes them through encodeFrames() and encode() to the muxer.
 * The mutex guards queue, closing and failed, while the FFmpeg objects, carry and the counters
 * belong to the worker from its start until finish() has joined it. open() therefore builds
 * everything before starting the thread.
 */
#include "meetings/aacfilewriter.h"
#include "meetings/avlibraries.h"

#include <QFile>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace pellix::meetings {

namespace {

QString avError(const AvLibraries &av, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av.av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

}  // namespace

struct AacFileWriter::State {
    explicit State(const AvLibraries &calls) : av(calls) {}

    const AvLibraries &av;
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    AVStream *stream = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    int sampleRate = 0;
    // Start of the next frame, counted in samples, as the codec's time base is 1/sampleRate.
    qint64 pts = 0;
    // Samples encoded since the last fragment was cut.
    qint64 sinceFlush = 0;
    std::vector<float> carry;  // less than a frame, waiting for more

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::vector<float>> queue;
    bool closing = false;
    std::optional<QString> failed;
    FailureHandler onFailure;
    std::thread thread;

    // Also cleans up after an open() that gave up halfway: the free calls accept null pointers,
    // and the thread has not been started then. avformat_free_context does not close the output,
    // so pb is closed first.
    ~State() {
        av.av_packet_free(&packet);
        av.av_frame_free(&frame);
        av.avcodec_free_context(&codec);
        if (format) {
            if (format->pb) av.avio_closep(&format->pb);
            av.avformat_free_context(format);
        }
    }

    // Keeps the first failure only and drops the queued audio. The handler is called after the
    // lock is released, so it may call failure() or append() without deadlock. It must not call
    // finish() or destroy the writer, since it runs on the thread that finish() joins.
    void fail(const QString &message) {
        FailureHandler handler;
        {
            std::lock_guard lock(mutex);
            if (failed) return;
            failed = message;
            queue.clear();
            handler = onFailure;
        }
        if (handler) handler(message);
    }

    bool hasFailed() const {
        std::lock_guard lock(mutex);
        return failed.has_value();
    }

    // Sends a frame (or the end, with null) and writes every packet that comes out.
    bool encode(AVFrame *input) {
        int rc = av.avcodec_send_frame(codec, input);
        if (rc < 0 && rc != AVERROR_EOF) return fail(QStringLiteral("The recording could not be encoded: ") + avError(av, rc)), false;
        for (;;) {
            rc = av.avcodec_receive_packet(codec, packet);
            // EAGAIN means the encoder wants more input before it gives another packet; EOF means
            // it has been drained after the null frame. Both are normal ends of the loop.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) return fail(QStringLiteral("The recording could not be encoded: ") + avError(av, rc)), false;
            // Packets come out in the codec's time base, but avformat_write_header may have
            // replaced the one asked for on the stream, so the times are converted.
            av.av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            rc = av.av_write_frame(format, packet);
            av.av_packet_unref(packet);
            // Output is buffered, so a failed write may show up in pb->error rather than in the
            // return code.
            if (rc < 0 || format->pb->error < 0) return writeFailed(rc < 0 ? rc : format->pb->error), false;
        }
    }

    void writeFailed(int code) { fail(QStringLiteral("The recording could not be written: ") + avError(av, code)); }

    // Encodes the whole frames in carry and, with all set, the padded rest too. With a frame size
    // of 1024 and 2500 samples waiting, two frames use 2048 and 452 stay; with all set, a third
    // frame holds those 452 and 572 zeros.
    bool encodeFrames(bool all) {
        const int size = codec->frame_size;
        size_t used = 0;
        while (carry.size() - used >= size_t(size) || (all && used < carry.size())) {
            const size_t n = std::min(size_t(size), carry.size() - used);
            frame->nb_samples = size;
            // The encoder may still hold a reference to the buffer of the previous frame; this
            // gives the frame a fresh one in that case instead of overwriting it.
            if (av.av_frame_make_writable(frame) < 0) return fail(QStringLiteral("Out of memory while recording.")), false;
            auto *out = reinterpret_cast<float *>(frame->data[0]);
            std::copy_n(carry.data() + used, n, out);
            std::fill(out + n, out + size, 0.0f);
            frame->pts = pts;
            pts += size;
            sinceFlush += size;
            used += n;
            if (!encode(frame)) return false;
        }
        carry.erase(carry.begin(), carry.begin() + qsizetype(used));
        // A fragment a second, sent to the file at once rather than when the buffer fills.
        if (sinceFlush >= sampleRate) {
            // Checked once per call, after the frames: at 48000 Hz and 1024 samples a frame, 46
            // frames make 47104 and 47 make 48128, so small blocks give a cut after the 47th. A
            // long block goes into one longer fragment.
            sinceFlush = 0;
            // With frag_custom the muxer cuts a fragment only when told to, and a null packet
            // tells it.
            const int rc = av.av_write_frame(format, nullptr);
            av.avio_flush(format->pb);
            if (rc < 0 || format->pb->error < 0) return writeFailed(rc < 0 ? rc : format->pb->error), false;
        }
        return true;
    }

    // The worker's loop. It holds the lock only to take one block, so append() does not wait for
    // encoding or disk writes.
    void run() {
        for (;;) {
            std::vector<float> block;
            bool ending = false;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return closing || !queue.empty(); });
                if (failed) return;
                // The queue is looked at before closing, so blocks queued before finish() are
                // still encoded; the end comes only once it is empty.
                if (!queue.empty()) {
                    block = std::move(queue.front());
                    queue.pop_front();
                } else {
                    ending = true;
                }
            }
            if (ending) break;
            carry.insert(carry.end(), block.begin(), block.end());
            if (!encodeFrames(false)) return;
        }
        // The order matters: the padded last frame goes in first, then null drains the packets the
        // encoder held back, and only then can the trailer close the last fragment. After a
        // failure no trailer is written.
        if (!encodeFrames(true) || !encode(nullptr)) return;
        const int rc = av.av_write_trailer(format);
        av.avio_flush(format->pb);
        if (rc < 0 || format->pb->error < 0) writeFailed(rc < 0 ? rc : format->pb->error);
    }
};

AacFileWriter::AacFileWriter(std::unique_ptr<State> state) : m_state(std::move(state)) {}

AacFileWriter::~AacFileWriter() { finish(); }

std::expected<std::unique_ptr<AacFileWriter>, QString> AacFileWriter::open(const QString &path, int sampleRate,
                                                                          FailureHandler onFailure) {
    const auto libraries = avLibraries();
    if (!libraries) return std::unexpected(libraries.error());
    const AvLibraries &av = **libraries;
    // A code of 0 means FFmpeg gave no reason, and the message then stands alone.
    auto fail = [&av](const QString &what, int code) {
        return std::unexpected(what + (code ? QStringLiteral(": ") + avError(av, code) : QString()));
    };
    const QByteArray file = QFile::encodeName(path);
    // Made private before the muxer opens it, so no byte is ever readable by others.
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(QStringLiteral("Couldn't create the audio file"), AVERROR(errno));
    ::close(fd);

    auto s = std::make_unique<State>(av);
    s->sampleRate = sampleRate;
    s->onFailure = std::move(onFailure);
    const AVCodec *aac = av.avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac) return fail(QStringLiteral("No AAC encoder is available"), 0);
    int rc = av.avformat_alloc_output_context2(&s->format, nullptr, "mp4", file.constData());
    if (rc < 0) return fail(QStringLiteral("Couldn't prepare the audio file"), rc);
    s->codec = av.avcodec_alloc_context3(aac);
    s->codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    s->codec->sample_rate = sampleRate;
    s->codec->bit_rate = bitRate;
    av.av_channel_layout_default(&s->codec->ch_layout, 1);
    s->codec->time_base = AVRational{1, sampleRate};
    // Has to be set before avcodec_open2: MP4 keeps the codec's setup data in the file header, not
    // in the stream.
    if (s->format->oformat->flags & AVFMT_GLOBALHEADER) s->codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    rc = av.avcodec_open2(s->codec, aac, nullptr);
    if (rc < 0) return fail(QStringLiteral("Couldn't start the AAC encoder"), rc);
    s->stream = av.avformat_new_stream(s->format, nullptr);
    s->stream->time_base = AVRational{1, sampleRate};
    // Copied after the codec is opened, when its setup data exists, and before the header that
    // needs it is written.
    av.avcodec_parameters_from_context(s->stream->codecpar, s->codec);
    rc = av.avio_open(&s->format->pb, file.constData(), AVIO_FLAG_WRITE);
    if (rc < 0) return fail(QStringLiteral("Couldn't open the audio file"), rc);
    AVDictionary *options = nullptr;
    // empty_moov writes an index without samples at the start, so each later fragment describes
    // its own.
    av.av_dict_set(&options, "movflags", "frag_custom+empty_moov+default_base_moof", 0);
    rc = av.avformat_write_header(s->format, &options);
    av.av_dict_free(&options);
    if (rc < 0) return fail(QStringLiteral("Couldn't write the audio file"), rc);
    s->frame = av.av_frame_alloc();
    s->frame->format = AV_SAMPLE_FMT_FLTP;
    s->frame->sample_rate = sampleRate;
    av.av_channel_layout_default(&s->frame->ch_layout, 1);
    // frame_size is known only once the encoder is open.
    s->frame->nb_samples = s->codec->frame_size;
    if (av.av_frame_get_buffer(s->frame, 0) < 0) return fail(QStringLiteral("Out of memory"), 0);
    s->packet = av.av_packet_alloc();
    // The State stays at the same heap address when its unique_ptr moves into the writer, so the
    // thread's pointer remains valid.
    State *raw = s.get();
    s->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<AacFileWriter>(new AacFileWriter(std::move(s)));
}

void AacFileWriter::append(std::span<const float> samples) {
    if (samples.empty()) return;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->closing || m_state->failed) return;
        // Copied, so the caller may reuse its buffer at once. Blocks that come after finish() or a
        // failure are dropped silently.
        m_state->queue.emplace_back(samples.begin(), samples.end());
    }
    m_state->wake.notify_one();
}

// Can be called again, as the destructor does: the thread is then no longer joinable, and
// avio_closep has set pb to null.
void AacFileWriter::finish() {
    if (!m_state) return;
    {
        std::lock_guard lock(m_state->mutex);
        // Set under the mutex, or the worker could miss the wake-up between testing its condition
        // and going to sleep.
        m_state->closing = true;
    }
    m_state->wake.notify_one();
    if (m_state->thread.joinable()) m_state->thread.join();
    if (m_state->format && m_state->format->pb) m_state->av.avio_closep(&m_state->format->pb);
}

std::optional<QString> AacFileWriter::failure() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->failed;
}

std::optional<double> AacFileWriter::durationOf(const QString &path) {
    const auto libraries = avLibraries();
    if (!libraries) return std::nullopt;
    const AvLibraries &av = **libraries;
    AVFormatContext *format = nullptr;
    if (av.avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) return std::nullopt;
    std::optional<double> out;
    if (av.avformat_find_stream_info(format, nullptr) >= 0 && format->nb_streams > 0) {
        AVPacket *packet = av.av_packet_alloc();
        const AVRational base = format->streams[0]->time_base;
        int64_t end = 0;
        while (av.av_read_frame(format, packet) >= 0) {
            // Takes the furthest packet end: a last packet at 47104 lasting 1024 gives 48128,
            // which in a 1/48000 base is about 1.003 seconds. A file cut short counts up to where
            // reading stops, and one without packets gives 0.
            if (packet->pts != AV_NOPTS_VALUE) end = std::max(end, packet->pts + packet->duration);
            av.av_packet_unref(packet);
        }
        av.av_packet_free(&packet);
        out = double(end) * av_q2d(base);
    }
    av.avformat_close_input(&format);
    return out;
}

}  // namespace pellix::meetings
