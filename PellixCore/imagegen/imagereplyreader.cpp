/*
 * Picks the first picture out of an images reply in one pass over the JSON events. The parser
 * calls the handler for each value; the handler keeps one frame per open container, works out from
 * the frames where the value sits, and stores it only at data[0].b64_json or data[0].url. Flags
 * for being inside "data" and inside its first item go up when those open and down when they
 * close. The result is read only after the whole text has parsed.
 */
#include "imagegen/imagereplyreader.h"

#include "text/json.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace pellix::imagegen {

using Json = nlohmann::json;

namespace {

// Keeps only the first "data" item's "b64_json" and "url" strings as the parser passes them;
// a repeated key counts as its last value, as in a tree.
class ImageReplyReader {
public:
    explicit ImageReplyReader(int maxDepth) : m_maxDepth(maxDepth) {}

    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(Json::number_integer_t) { return scalar(); }
    bool number_unsigned(Json::number_unsigned_t) { return scalar(); }
    bool number_float(Json::number_float_t, const Json::string_t &) { return scalar(); }
    bool binary(Json::binary_t &) { return scalar(); }
    // The parser lends its own buffer, so the base64 text, which can be very long, is moved out
    // rather than copied. A string given for "data" itself drops whatever an earlier "data" key
    // held.
    bool string(Json::string_t &value) {
        const Place place = valueStarts();
        if (place == Place::data) restartData(false);
        if (place == Place::base64) m_reply.base64 = std::move(value);
        else if (place == Place::url) m_reply.url = QString::fromStdString(value);
        return true;
    }
    bool key(Json::string_t &key) {
        m_frames.back().key = std::move(key);
        return true;
    }
    bool start_object(std::size_t) { return open(true); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(false); }
    bool end_array() { return close(); }
    // Returning false makes sax_parse report failure instead of throwing.
    template <class Exception>
    bool parse_error(std::size_t, const std::string &, const Exception &) {
        return false;
    }

    std::optional<OpenAICompatibleImageReply> reply() const {
        // A first item with neither string still gives a reply, with both fields absent.
        if (!m_rootIsObject || !m_firstItemIsObject) return std::nullopt;
        return m_reply;
    }

private:
    enum class Place { other, data, firstItem, base64, url };
    struct Frame {
        bool object = false;
        std::string key;
        std::size_t count = 0;    // values seen, in an array
        std::size_t current = 0;  // the index of the value now read, in an array
    };

    // Where the value that starts now sits, noting its index in an array.
    Place valueStarts() {
        if (m_frames.empty()) return Place::other;
        Frame &top = m_frames.back();
        // Runs once per value, before the value's own frame is pushed, so the index counts in the
        // parent: in [5, {}] the object gets current 1.
        if (!top.object) top.current = top.count++;
        const std::size_t depth = m_frames.size();
        if (depth == 1 && top.object && top.key == "data") return Place::data;
        if (depth == 2 && !top.object && top.current == 0 && m_frames[0].key == "data" && m_inData)
            return Place::firstItem;
        // A "url" nested deeper, as in data[0].x.url, is met at depth 4 and so ignored.
        if (depth == 3 && top.object && m_inFirstItem) {
            if (top.key == "b64_json") return Place::base64;
            if (top.key == "url") return Place::url;
        }
        return Place::other;
    }
    bool scalar() {
        const Place place = valueStarts();
        // A later value of the same key replaces the earlier, whatever its type.
        if (place == Place::base64) m_reply.base64.reset();
        if (place == Place::url) m_reply.url.reset();
        if (place == Place::data) restartData(false);
        return true;
    }
    void restartData(bool isArray) {
        // A repeated "data" key starts afresh: {"data":[{"url":"a"}],"data":5} ends with no first
        // item and yields nothing.
        m_reply = {};
        m_firstItemIsObject = false;
        m_inData = isArray;
    }
    bool open(bool object) {
        const bool root = m_frames.empty();
        const Place place = valueStarts();
        // With a bound of 3, a fourth nested container finds three frames open and ends the parse.
        if (int(m_frames.size()) >= m_maxDepth) return false;
        if (root) m_rootIsObject = object;
        if (place == Place::data) restartData(!object);
        if (place == Place::firstItem) {
            m_firstItemIsObject = object;
            m_inFirstItem = object;
        }
        if (place == Place::base64) m_reply.base64.reset();
        if (place == Place::url) m_reply.url.reset();
        m_frames.push_back({object, {}, 0, 0});
        return true;
    }
    bool close() {
        // Tested before the pop, so the size still counts the container being closed: 3 for the
        // first item, 2 for the "data" array.
        if (m_frames.size() == 3 && m_inFirstItem) m_inFirstItem = false;
        if (m_frames.size() == 2 && m_inData) m_inData = false;
        m_frames.pop_back();
        return true;
    }

    int m_maxDepth;
    std::vector<Frame> m_frames;
    bool m_rootIsObject = false;
    bool m_inData = false;
    bool m_inFirstItem = false;
    bool m_firstItemIsObject = false;
    OpenAICompatibleImageReply m_reply;
};

}  // namespace

std::optional<OpenAICompatibleImageReply> readOpenAICompatibleImageReply(const QByteArray &body) {
    ImageReplyReader reader(text::JsonReadLimits{}.maxDepth);
    // Parsing is strict by default, so text after the root value fails too.
    if (!Json::sax_parse(body.cbegin(), body.cend(), &reader)) return std::nullopt;
    return reader.reply();
}

}  // namespace pellix::imagegen
