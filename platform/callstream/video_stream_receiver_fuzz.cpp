// Peers' screen chunks and camera units are hostile input: the receiver and
// the decoder behind it must take any bytes. The input is split into
// chunks at 0xff 0xfe markers so that reassembly paths are reached too.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/callstream/h264_decoder.h"
#include "platform/callstream/video_stream_receiver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> input(data, size);
    kivo_callstream::VideoStreamReceiver receiver;
    kivo_callstream::H264Decoder decoder;
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 <= size; ++i) {
        const bool marker = i + 1 < size && data[i] == 0xff && data[i + 1] == 0xfe;
        if (marker || i + 1 == size) {
            auto piece = input.subspan(start, (marker ? i : size) - start);
            (void)receiver.push(piece);
            (void)decoder.decode(piece);
            start = marker ? i + 2 : size;
            if (marker) ++i;
        }
    }
    return 0;
}
