/*
 * Drives one OpenH264 encoder. create validates size and frame rate and configures a single-layer,
 * single-slice, baseline stream. encode converts each RGBA frame into a reused I420 buffer,
 * encodes it and joins the NAL units into one Annex B access unit. Key frames are forced by
 * elapsed time through key_frame_due, alongside the encoder's own period of two seconds' worth of
 * frames. The first parameter sets seen are stored so that a later key frame lacking them can be
 * prefixed with them.
 */
#include "platform/callstream/h264_encoder.h"

#include <libyuv/convert.h>
#include <wels/codec_api.h>

#include <cstring>

#include "platform/callstream/nal_units.h"

namespace kivo_callstream {
namespace {

// Enough for a sharp call picture without flooding a home uplink.
int bitrate_for(int width, int height) {
    // The long product keeps 4096 × 4096 from overflowing. For example, 640 × 480 = 307,200 pixels
    // gets 1 Mbit/s, while 1280 × 720 = 921,600 gets 2.5 Mbit/s.
    const long pixels = static_cast<long>(width) * height;
    return pixels <= 640L * 480 ? 1'000'000 : 2'500'000;
}

// The SPS and PPS NAL units of an access unit, start codes included.
std::vector<std::uint8_t> parameter_sets_of(std::span<const std::uint8_t> unit) {
    std::vector<std::uint8_t> out;
    // npos marks that no start code has been seen yet, so bytes before the first start code are
    // never copied.
    std::size_t start = std::string::npos;
    auto flush = [&](std::size_t end) {
        if (start == std::string::npos) return;
        // The header byte follows a three-byte 00 00 01 or a four-byte 00 00 00 01 start code. If
        // it would land at or past end, the NAL has no type byte and is dropped.
        std::size_t header = start + (unit[start + 2] == 1 ? 3 : 4);
        if (header < end) {
            std::uint8_t type = unit[header] & 0x1f;
            if (type == nal_sps || type == nal_pps)
                out.insert(out.end(), unit.begin() + start, unit.begin() + end);
        }
    };
    // Stopping at i + 3 < size leaves room to read a four-byte start code. Each NAL is flushed
    // when the next start code or the end arrives, so it spans from its own start code up to the
    // next one.
    for (std::size_t i = 0; i + 3 < unit.size(); ++i) {
        bool three = unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1;
        bool four = unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 0 && unit[i + 3] == 1;
        if (three || four) {
            flush(i);
            start = i;
            // Together with the loop's ++i this moves past the whole start code, so the 00 00 01
            // inside a four-byte code is not matched a second time.
            i += three ? 2 : 3;
        }
    }
    // Flushes the last NAL, which runs to the end of the unit.
    flush(unit.size());
    return out;
}

}  // namespace

H264Encoder::H264Encoder(int width, int height, int frame_rate)
    : m_width(width), m_height(height), m_frame_rate(frame_rate) {}

H264Encoder::~H264Encoder() {
    if (m_encoder) {
        m_encoder->Uninitialize();
        WelsDestroySVCEncoder(m_encoder);
    }
}

kivo::Result<std::unique_ptr<H264Encoder>> H264Encoder::create(int width, int height, int frame_rate,
                                                               VideoContent content) {
    // H.264 codes 4:2:0 in whole macroblock pairs of chroma: sizes must be even.
    if (width < 16 || height < 16 || width > 4096 || height > 4096 || width % 2 || height % 2)
        return kivo::fail("unsupported video size " + std::to_string(width) + "x" + std::to_string(height));
    // The lower bound also keeps the timestamp division in encode away from zero.
    if (frame_rate < 1 || frame_rate > 120)
        return kivo::fail("unsupported frame rate " + std::to_string(frame_rate));

    // Plain new is needed because the constructor is private and make_unique cannot reach it.
    std::unique_ptr<H264Encoder> encoder(new H264Encoder(width, height, frame_rate));
    // If creation fails, m_encoder stays null and the destructor releases nothing.
    if (WelsCreateSVCEncoder(&encoder->m_encoder) != 0 || !encoder->m_encoder)
        return kivo::fail("cannot create the H.264 encoder");
    ISVCEncoder* enc = encoder->m_encoder;
    int level = WELS_LOG_ERROR;
    enc->SetOption(ENCODER_OPTION_TRACE_LEVEL, &level);

    SEncParamExt params;
    enc->GetDefaultParams(&params);
    params.iUsageType = content == VideoContent::Screen ? SCREEN_CONTENT_REAL_TIME : CAMERA_VIDEO_REAL_TIME;
    params.iPicWidth = width;
    params.iPicHeight = height;
    params.iTargetBitrate = bitrate_for(width, height);
    params.iRCMode = RC_BITRATE_MODE;
    params.fMaxFrameRate = static_cast<float>(frame_rate);
    // With frame skipping off, rate control may not drop frames to hold the bitrate; encode still
    // handles a skip result.
    params.bEnableFrameSkip = false;
    params.iMultipleThreadIdc = 1;
    params.iSpatialLayerNum = 1;
    params.iTemporalLayerNum = 1;
    // The frame count bound; the time bound is enforced in encode().
    params.uiIntraPeriod = static_cast<unsigned>(frame_rate) * 2;
    // Constant ids let the first unit's parameter sets stand in for any later ones.
    params.eSpsPpsIdStrategy = CONSTANT_ID;
    SSpatialLayerConfig& layer = params.sSpatialLayers[0];
    layer.iVideoWidth = width;
    layer.iVideoHeight = height;
    layer.fFrameRate = static_cast<float>(frame_rate);
    layer.iSpatialBitrate = params.iTargetBitrate;
    layer.uiProfileIdc = PRO_BASELINE;
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    // The raw encoder is destroyed and the member nulled before returning, so the unique_ptr's
    // destructor does not uninitialise or destroy it a second time.
    if (int rc = enc->InitializeExt(&params); rc != 0) {
        WelsDestroySVCEncoder(enc);
        encoder->m_encoder = nullptr;
        return kivo::fail("cannot initialise the H.264 encoder (code " + std::to_string(rc) + ")");
    }
    // Set after InitializeExt to match the I420 layout that encode writes into m_i420.
    int format = videoFormatI420;
    enc->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    // A Y plane of width × height plus two quarter-size chroma planes; for 640 × 480 that is
    // 307,200 + 2 × 76,800 = 460,800 bytes.
    encoder->m_i420.resize(static_cast<std::size_t>(width) * height * 3 / 2);
    return encoder;
}

kivo::Result<std::vector<std::uint8_t>, FrameError> H264Encoder::encode(std::span<const std::uint8_t> rgba,
                                                                        Clock::time_point now) {
    const std::size_t expected = static_cast<std::size_t>(m_width) * m_height * 4;
    if (rgba.size() != expected)
        return kivo::Unexpected(FrameError{FrameErrorKind::WrongSize, expected, rgba.size(), 0});

    // The planes sit back to back: U after Y, and V a quarter of the Y size after U. Halving is
    // exact because create accepts only even sides.
    const int y_size = m_width * m_height;
    std::uint8_t* y = m_i420.data();
    std::uint8_t* u = y + y_size;
    std::uint8_t* v = u + y_size / 4;
    // RGBA bytes in memory are libyuv's ABGR (it names formats by the 32-bit word).
    libyuv::ABGRToI420(rgba.data(), m_width * 4, y, m_width, u, m_width / 2, v, m_width / 2, m_width,
                       m_height);

    // ForceIntraFrame comes before EncodeFrame so that this very frame is intra. The force flag is
    // consumed by this frame whether or not the encode succeeds.
    if (key_frame_due(now)) m_encoder->ForceIntraFrame(true);
    m_force_key = false;

    SSourcePicture picture{};
    picture.iColorFormat = videoFormatI420;
    picture.iPicWidth = m_width;
    picture.iPicHeight = m_height;
    picture.iStride[0] = m_width;
    picture.iStride[1] = picture.iStride[2] = m_width / 2;
    picture.pData[0] = y;
    picture.pData[1] = u;
    picture.pData[2] = v;
    // Timestamps in milliseconds come from the frame count, not from now; at 30 fps frame 3 gets 3
    // × 1000 / 30 = 100.
    picture.uiTimeStamp = static_cast<long long>(m_frames * 1000 / static_cast<std::uint64_t>(m_frame_rate));
    ++m_frames;

    SFrameBSInfo info{};
    // m_frames has already advanced, so a failed frame still moves the next timestamp on.
    if (int rc = m_encoder->EncodeFrame(&picture, &info); rc != cmResultSuccess)
        return kivo::Unexpected(FrameError{FrameErrorKind::EncoderFailed, 0, 0, rc});
    // An empty unit means nothing to send and leaves the key-frame state untouched.
    if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid)
        return std::vector<std::uint8_t>{};

    std::vector<std::uint8_t> unit;
    // A layer's NAL lengths sum to the bytes in its buffer, and those NALs already carry their
    // start codes, so appending the layers in order yields one Annex B unit.
    for (int l = 0; l < info.iLayerNum; ++l) {
        const SLayerBSInfo& layer = info.sLayerInfo[l];
        std::size_t bytes = 0;
        for (int n = 0; n < layer.iNalCount; ++n)
            bytes += static_cast<std::size_t>(layer.pNalLengthInByte[n]);
        unit.insert(unit.end(), layer.pBsBuf, layer.pBsBuf + bytes);
    }
    if (unit.empty()) return unit;

    // The timer is reset from the unit actually produced, so an intra frame the encoder inserted
    // on its own frame period also restarts the two-second count.
    if (is_key_frame(unit)) {
        m_had_key = true;
        m_last_key = now;
        // A key frame without its parameter sets would leave a late joiner
        // unable to decode it.
        if (has_parameter_sets(unit)) {
            // Only the first SPS and PPS are stored; with constant ids they remain valid for any
            // later key frame.
            if (m_parameter_sets.empty()) m_parameter_sets = parameter_sets_of(unit);
        } else if (!m_parameter_sets.empty()) {
            unit.insert(unit.begin(), m_parameter_sets.begin(), m_parameter_sets.end());
        }
    }
    return unit;
}

}  // namespace kivo_callstream
