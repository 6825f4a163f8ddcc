#pragma once

#include "imagetools/ddcolorconfig.h"
#include "imagetools/toolweights.h"

#include <ATen/ATen.h>

#include <QHash>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace pellix::imagetools {

// [h·w, 2n]: the sine position encoding of an h × w level, n features per axis.
at::Tensor sinePositionEncoding(int64_t height, int64_t width, int64_t featuresPerAxis = 128, float temperature = 10000.0f);

// The DDColor network over the whole checkpoint, looked up by key. The layout the tier needs is
// checked at load (every key with its shape, widths the tier leaves open read from the file and
// checked to fit together), so a pass never meets a missing or misshapen weight.
class DDColorModel {
public:
    // The pass's intermediate results, channels last, for whoever asks.
    struct Trace {
        std::vector<at::Tensor> features;  // strides 4, 8, 16, 32
        std::vector<at::Tensor> levels;    // the up blocks' outputs
        at::Tensor image;                  // the last shuffle's full-resolution feature
        at::Tensor queries;                // the colour decoder's [1, S, S, numQueries]
    };

    static std::expected<std::shared_ptr<DDColorModel>, QString> load(const QString &path, DDColorConfig config);
    // The layout for this file's open widths; the error names the key that is missing or misshapen.
    static std::expected<WeightLayout, QString> layout(const QString &path, const DDColorConfig &config);

    // [1, S, S, 3] RGB 0...1 to [1, S, S, 2]: a* and b*.
    at::Tensor operator()(const at::Tensor &input, Trace *trace = nullptr) const;
    const DDColorConfig &config() const { return m_config; }

private:
    DDColorModel(DDColorConfig config, QHash<QString, at::Tensor> weights);
    const at::Tensor &w(const QString &key) const;
    at::Tensor batchNorm(const at::Tensor &x, const QString &prefix) const;
    std::vector<at::Tensor> encode(const at::Tensor &x) const;
    at::Tensor upBlock(const at::Tensor &x, const at::Tensor &skip, int index) const;
    at::Tensor lastShuffle(const at::Tensor &x) const;
    at::Tensor colorDecoder(const std::vector<at::Tensor> &levels, const at::Tensor &image) const;
    at::Tensor attention(const QString &prefix, const at::Tensor &q, const at::Tensor &k, const at::Tensor &v) const;

    DDColorConfig m_config;
    QHash<QString, at::Tensor> m_w;  // kernels already in libtorch's layout
    at::Tensor m_mean, m_std;
};

}  // namespace pellix::imagetools
